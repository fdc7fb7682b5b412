// Real-time recognition's per-block work.
//
// Rate conversion: 10 minutes of 48 kHz mono (raw 32-bit floats in a
// temporary file) converted to 16 kHz by the linear resampler in 4096-sample
// blocks, read from and written to files, beside sox doing the same with its
// quick rate converter (sox -r 16000 … rate -q). Target: ratio ≤ 1.0.
//
// Word alignment: one round of a streaming result of 10,000 tokens beside one
// of 1,000. Each round re-aligns the whole growing result, so it must stay
// linear in the tokens: target ratio ≤ 11.

#include "SideBySide.h"
#include "Speech/AlignTokensToWords.h"
#include "Speech/LinearResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace PN;

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 4096;

std::string Scratch(const char* name) { return (fs::temp_directory_path() / name).string(); }

bool WriteFloats(const std::string& path, const std::vector<float>& samples)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), file) == samples.size();
    return std::fclose(file) == 0 && ok;
}

bool ResampleFile(const std::string& in, const std::string& out)
{
    FILE* source = std::fopen(in.c_str(), "rb");
    FILE* sink = std::fopen(out.c_str(), "wb");
    bool ok = source && sink;
    LinearResampler resampler(48000.0 / 16000);
    std::vector<float> block(kBlock), converted;
    while (ok) {
        const size_t got = std::fread(block.data(), sizeof(float), kBlock, source);
        if (got == 0)
            break;
        resampler.input.insert(resampler.input.end(), block.begin(), block.begin() + std::ptrdiff_t(got));
        converted.clear();
        resampler.Process(converted);
        ok = std::fwrite(converted.data(), sizeof(float), converted.size(), sink) == converted.size();
    }
    converted.clear();
    resampler.Flush(converted);
    ok = ok && std::fwrite(converted.data(), sizeof(float), converted.size(), sink) == converted.size();
    if (source)
        std::fclose(source);
    if (sink)
        ok = std::fclose(sink) == 0 && ok;
    return ok;
}

void BM_LinearResamplerBesideSox(benchmark::State& state)
{
    const std::string in = Scratch("pn-bench-resample-in.f32"), ours = Scratch("pn-bench-resample-ours.f32"),
                      theirs = Scratch("pn-bench-resample-sox.f32");
    std::vector<float> samples(size_t(48000) * 600);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(double(i) * 2 * M_PI * 440 / 48000));
    if (!WriteFloats(in, samples)) {
        state.SkipWithError("cannot write the input");
        return;
    }
    PNBench::Paired(
        state, [&] { return ResampleFile(in, ours); },
        [&] {
            return PNBench::Run({"sox", "-t", "f32", "-r", "48000", "-c", "1", in, "-t", "f32", "-r", "16000", theirs,
                                 "rate", "-q"});
        });
    fs::remove(in);
    fs::remove(ours);
    fs::remove(theirs);
}
BENCHMARK(BM_LinearResamplerBesideSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

struct Result {
    std::string text;
    std::vector<std::string> tokens;
    std::vector<const char*> pointers;
    std::vector<float> times;
};

// Words of two or three tokens each, as a BPE model spells them.
Result MakeResult(int tokenCount)
{
    Result result;
    for (int t = 0; t < tokenCount;) {
        const int pieces = 2 + t % 2;
        std::string word;
        for (int p = 0; p < pieces && t < tokenCount; ++p, ++t) {
            std::string piece = std::string(1, char('a' + t % 26)) + char('a' + (t / 26) % 26);
            word += piece;
            result.tokens.push_back((p == 0 ? "\xE2\x96\x81" : "") + piece);
            result.times.push_back(float(t) * 0.04f);
        }
        result.text += (result.text.empty() ? "" : " ") + word;
    }
    for (const std::string& token : result.tokens)
        result.pointers.push_back(token.c_str());
    return result;
}

bool Align(const Result& result, int rounds)
{
    size_t words = 0;
    for (int i = 0; i < rounds; ++i)
        words += AlignTokensToWords(result.text, result.pointers.data(), result.times.data(),
                                    int(result.pointers.size()), 48000, 0.32f)
                     .size();
    benchmark::DoNotOptimize(words);
    return words > 0;
}

void BM_AlignTokensTenThousandBesideOneThousand(benchmark::State& state)
{
    const Result large = MakeResult(10000), small = MakeResult(1000);
    // Several rounds a side so that the smaller one is well above the clock's grain.
    PNBench::Paired(state, [&] { return Align(large, 20); }, [&] { return Align(small, 20); });
}
BENCHMARK(BM_AlignTokensTenThousandBesideOneThousand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

BENCHMARK_MAIN();
