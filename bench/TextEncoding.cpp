// Throughput of the text repairs and conversions every string to the scripts
// and every tag text passes through.

#include "Utils/Base64.h"
#include "Utils/TextEncoding.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// The fixed seed gives the same text on each call. Pieces of one to four bytes a character are
// appended whole, so the result can run past the asked size by less than one piece, and the valid
// form never ends inside a character.
std::string Text(bool valid, size_t size)
{
    std::mt19937 random(1);
    std::string text;
    const char* pieces[] = {"plain ascii words ", "caf\xC3\xA9 ", "\xE2\x82\xAC ", "\xF0\x9F\x8E\xB5 "};
    while (text.size() < size)
        text += pieces[random() % 4];
    // Every 97th byte from index 7 is replaced by one from 0x80 to 0xFF, which leaves stray bytes
    // in ASCII words and breaks multi-byte characters.
    if (!valid)
        for (size_t i = 7; i < text.size(); i += 97)
            text[i] = static_cast<char>(0x80 | random() % 128);
    return text;
}

void BM_MakeValidUTF8(benchmark::State& state)
{
    const std::string text = Text(state.range(0) != 0, 1 << 16);
    for (auto _ : state) {
        // The repair works in place, so each pass needs a fresh copy; otherwise later passes would
        // get text already repaired. The copying is part of the measured time.
        std::string copy = text;
        PN::MakeValidUTF8(copy);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MakeValidUTF8)->Arg(1)->Arg(0);

void BM_MacRomanToUTF8(benchmark::State& state)
{
    std::string text;
    // The bytes cycle from 1 to 255 and skip zero: i = 254 gives 255, i = 255 gives 1 again.
    for (int i = 0; i < 1 << 16; ++i)
        text += static_cast<char>(1 + i % 255);
    for (auto _ : state)
        benchmark::DoNotOptimize(PN::MacRomanToUTF8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MacRomanToUTF8);

void BM_Base64RoundTrip(benchmark::State& state)
{
    const std::string bytes = Text(false, 1 << 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(PN::Base64Decode(PN::Base64Encode(bytes)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64RoundTrip);

} // namespace

BENCHMARK_MAIN();
