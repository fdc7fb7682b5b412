// Costs of handing work between threads: the real-time trigger (target: at most
// 100 ns, since audio callbacks pull it every period), a post to the main loop
// and its run, and round trips through the main loop and a worker thread.

#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RTCaller.h"
#include "Utils/RunLoop.h"
#include "Utils/RunLoopThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace {

// Worker threads log their start; the figures read better without it.
const bool kQuiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);

// The main run loop driven by a bare GUI call queue, as the application's pump does.
PN::GuiCallQueue& MainQueue()
{
    static PN::GuiCallQueue* queue = [] {
        auto* q = new PN::GuiCallQueue;
        PN::InstallMainRunLoop([q](const boost::function<void()>& pass) { q->Push(pass); });
        return q;
    }();
    return *queue;
}

// A trigger that is already pending: what an audio callback pays on every
// period but the first of a burst.
void BM_RTCallerCall(benchmark::State& state)
{
    PN::RTCaller trigger([] {});
    for (auto _ : state)
        trigger.Call();
}
BENCHMARK(BM_RTCallerCall);

// From the trigger to its function running on the main thread and back.
void BM_RTCallerTriggerToRun(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    std::atomic<long> runs{0};
    PN::RTCaller trigger([&runs] { runs.fetch_add(1, std::memory_order_relaxed); });
    long expected = 0;
    for (auto _ : state) {
        trigger.Call();
        ++expected;
        while (runs.load(std::memory_order_relaxed) < expected)
            queue.Drain();
    }
}
BENCHMARK(BM_RTCallerTriggerToRun)->UseRealTime();

// A post to the main thread's caller and the pass that runs it, on the main thread.
void BM_MainThreadPostAndRun(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    long counter = 0;
    for (auto _ : state) {
        PN::MainThreadCaller().Call([&counter] { ++counter; });
        queue.Drain();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_MainThreadPostAndRun);

// A batch of posts served by one wake-up and one pass.
void BM_MainThreadPostBatchAndRun(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    long counter = 0;
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i)
            PN::MainThreadCaller().Call([&counter] { ++counter; });
        queue.Drain();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MainThreadPostBatchAndRun)->Arg(64);

// A worker thread asks the main thread for a value and waits for it.
void BM_CallAndWaitFromWorker(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    PN::RunLoopThread worker("bench caller", PN::NewThreadQOS::Default);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        worker.Post([&done] {
            benchmark::DoNotOptimize(PN::MainThreadCaller().CallAndWait([] { return 1; }));
            done = true;
        });
        while (!done.load())
            queue.Drain();
    }
}
BENCHMARK(BM_CallAndWaitFromWorker)->UseRealTime();

// A post to a worker thread and a Flush behind it.
void BM_RunLoopThreadPostAndFlush(benchmark::State& state)
{
    PN::RunLoopThread worker("bench worker", PN::NewThreadQOS::Default);
    long counter = 0;
    for (auto _ : state) {
        worker.Post([&counter] { ++counter; });
        worker.Flush();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_RunLoopThreadPostAndFlush)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
