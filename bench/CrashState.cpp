// The crash-state wrapper runs around every main-thread call: it must cost a
// short formatted store into mapped memory and one byte, with no allocation or
// system call. Compared with running the call directly.

#include "Utils/CrashState.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A log folder of its own under the temporary folder, removed at exit.
struct ScratchLogFolder {
    ScratchLogFolder()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/pn-bench-XXXXXX";
        if (mkdtemp(pattern.data())) {
            path = pattern;
            setenv("XDG_DATA_HOME", path.c_str(), 1);
            PN::InstallCrashStateFile();
        }
    }
    ~ScratchLogFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void BM_DirectCall(benchmark::State& state)
{
    int counter = 0;
    const boost::function<void()> call = [&counter] { ++counter; };
    for (auto _ : state)
        call();
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_DirectCall);

void BM_TracedMainThreadCall(benchmark::State& state)
{
    static ScratchLogFolder folder;
    int counter = 0;
    const boost::function<void()> call = [&counter] { ++counter; };
    const std::source_location location = std::source_location::current();
    for (auto _ : state)
        PN::RunTracedMainThreadCall(location, call);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_TracedMainThreadCall);

} // namespace

BENCHMARK_MAIN();
