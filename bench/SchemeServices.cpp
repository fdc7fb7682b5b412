// A worker's round trip to the main thread from Scheme ("delayed-call-sync":
// the thunk protected, the wait outside Guile mode, the call through the
// scripts' handler) beside the native round trip it is built on
// (DelayedCaller::CallAndWait), paired in each iteration on one worker and
// one main loop. ratio_median is the Scheme trip over the native one.

#include "SideBySide.h"

#include "SchemeFunctions/ServiceProcedures.h"
#include "Utils/BigStackThread.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/ProtectedSCM.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <atomic>
#include <thread>

namespace {

const bool kQuiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);

// A thread in Guile mode that runs one requested round trip at a time.
class RoundTripWorker {
public:
    enum Kind { kDelayedCallSync, kCallAndWait };

    RoundTripWorker()
        : thread_([this] { PN::WithGuile([this] { Loop(); }); })
    {
    }
    ~RoundTripWorker()
    {
        stop_ = true;
        thread_.Join();
    }

    // Asks for one trip and runs the main loop's passes until it is back.
    void RoundTrip(Kind kind, PN::GuiCallQueue& mainQueue)
    {
        kind_ = kind;
        const long wanted = requested_.fetch_add(1) + 1;
        while (completed_.load() < wanted)
            mainQueue.Drain();
    }

private:
    void Loop()
    {
        const SCM delayedCallSync = scm_variable_ref(scm_c_public_lookup("corvel-primitive", "delayed-call-sync"));
        const PN::ProtectedSCM thunk(scm_c_eval_string("(lambda () 1)"));
        long done = 0;
        while (!stop_) {
            if (requested_.load() == done) {
                std::this_thread::yield();
                continue;
            }
            if (kind_ == kDelayedCallSync)
                benchmark::DoNotOptimize(scm_call_1(delayedCallSync, thunk.Get()));
            else
                benchmark::DoNotOptimize(PN::MainThreadCaller().CallAndWait([] { return 1; }));
            completed_.store(++done);
        }
    }

    std::atomic<Kind> kind_{kCallAndWait};
    std::atomic<long> requested_{0};
    std::atomic<long> completed_{0};
    std::atomic<bool> stop_{false};
    PN::BigStackThread thread_;
};

void BM_DelayedCallSyncBesideCallAndWait(benchmark::State& state)
{
    PN::GuiCallQueue queue;
    PN::InstallMainRunLoop([&queue](const boost::function<void()>& pass) { queue.Push(pass); });
    // The program's main thread stays in Guile mode while its loop runs.
    PN::WithGuile([&] {
        static const bool defined = [] {
            PN::RegisterServiceSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            // The scripts' handler, reduced to the call.
            scm_c_eval_string("(define (call-with-handler thunk) (thunk))");
            return true;
        }();
        (void)defined;
        RoundTripWorker worker;
        PNBench::Paired(
            state,
            [&] {
                worker.RoundTrip(RoundTripWorker::kDelayedCallSync, queue);
                return true;
            },
            [&] {
                worker.RoundTrip(RoundTripWorker::kCallAndWait, queue);
                return true;
            });
    });
    PN::InstallMainRunLoop({});
}
BENCHMARK(BM_DelayedCallSyncBesideCallAndWait)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
