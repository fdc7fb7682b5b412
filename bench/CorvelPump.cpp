// Latency from a post on a worker thread to the call's start on the main
// thread, through the real application pump (toolkit idle events and the pump
// timer), on an idle program and with the main thread busy in 16 ms passes.
// Target: p99 within one 16 ms tick. Needs a display; without one the program
// runs itself again under xvfb-run.

#include "Corvel/CorvelWin.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"

#include "BenchDisplay.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gBusy{false};

// A main-thread pass that keeps the thread busy for 16 ms and posts itself again.
void BusyPass()
{
    if (!gBusy)
        return;
    const auto until = Clock::now() + std::chrono::milliseconds(16);
    while (Clock::now() < until) {
    }
    PN::MainThreadCaller().Call(&BusyPass);
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

void BM_PostToRunLatency(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    gBusy = busy;
    if (busy)
        PN::MainThreadCaller().Call(&BusyPass);
    std::vector<double> latenciesMs;
    std::minstd_rand random(29);
    std::uniform_int_distribution<int> pause(100, 16000);
    std::mutex mutex;
    std::condition_variable ran;
    for (auto _ : state) {
        Clock::time_point started;
        bool done = false;
        const auto posted = Clock::now();
        PN::MainThreadCaller().Call([&] {
            std::lock_guard<std::mutex> lock(mutex);
            started = Clock::now();
            done = true;
            ran.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        ran.wait(lock, [&] { return done; });
        const double ms = std::chrono::duration<double, std::milli>(started - posted).count();
        latenciesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        lock.unlock();
        // Posts arrive at random moments of the busy passes, not in step with them.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    gBusy = false;
    state.counters["p50_ms"] = Percentile(latenciesMs, 0.50);
    state.counters["p99_ms"] = Percentile(latenciesMs, 0.99);
}
BENCHMARK(BM_PostToRunLatency)->ArgName("busy")->Arg(0)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

int gArgc = 0;
char** gArgv = nullptr;

int StartBenchmarks(void*, int, char**)
{
    // The benchmarks post from their own thread while the main loop runs.
    std::thread([] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        PN::MainThreadCaller().Call([] { wxTheApp->ExitMainLoop(); });
    }).detach();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWithoutDisplay(argc, argv);
    PN::SetLogSink([](PN::LogLevel, const std::string&) {});
    benchmark::Initialize(&argc, argv);
    gArgc = argc;
    gArgv = argv;
    PN::CorvelMain(argc, argv, &StartBenchmarks, nullptr);
}
