// JSON parsing and writing throughput. bench/compare/json.sh runs
// BM_ParseAndWriteFile on the same file as `jq -c .` for a side-by-side ratio
// (the file is named by PN_JSON_BENCH_FILE).

#include "JournalJson.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// About 2.5 MB: journal-like entries with strings, integers, reals and a
// selection each.
std::string Document()
{
    std::ostringstream out;
    PNBench::WriteJournalEntries(out, 20000);
    return out.str();
}

const std::string& Text()
{
    static const std::string text = Document();
    return text;
}

void BM_Parse(benchmark::State& state)
{
    for (auto _ : state) {
        PN::Serial::Value value;
        PN::Serial::Parse(Text(), value);
        benchmark::DoNotOptimize(value.Type());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseLenient(benchmark::State& state)
{
    for (auto _ : state) {
        PN::Serial::Value value;
        PN::Serial::ParseLenient(Text(), value);
        benchmark::DoNotOptimize(value.Type());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}
BENCHMARK(BM_ParseLenient)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state)
{
    PN::Serial::Value value;
    PN::Serial::Parse(Text(), value);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = PN::Serial::ToJsonText(value);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

// What `jq -c .` does to a file: read, parse, write compactly.
void BM_ParseAndWriteFile(benchmark::State& state)
{
    const char* path = std::getenv("PN_JSON_BENCH_FILE");
    if (!path) {
        state.SkipWithError("PN_JSON_BENCH_FILE is not set");
        return;
    }
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        PN::Serial::Value value;
        PN::Serial::Parse(contents.str(), value);
        std::ofstream out("/dev/null");
        PN::Serial::Write(value, out);
    }
}
BENCHMARK(BM_ParseAndWriteFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
