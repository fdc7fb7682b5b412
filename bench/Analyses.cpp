// The scripts' analyses. An analysis through "start-analyzing" (worker
// thread, throttled progress notices, the result delivered on the main
// thread) beside the same analysis called directly on a thread of the same
// priority, paired in every iteration: the ratio should stay at most 1.05.
// And "detect-discontinuities" on an hour beside a minute: the hour's time
// over 60 minutes' worth of the minute's should stay at most 1.2 (one pass,
// a bounded heap).

#include "GeneratedNode.h"
#include "ScriptsQueue.h"
#include "SideBySide.h"

#include "EffectStack/SoundEffect.h"
#include "Effects/SoundAnalysis.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SoundFile/SoundData.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Threads.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <libguile.h>

#include <cmath>
#include <thread>

namespace {

PN::GuiCallQueue& MainQueue()
{
    return PNBench::ScriptsMainQueue("(define analysis-done (make-variable #f))"
                                     "(define (observe value) (when (pair? value) (variable-set! analysis-done #t)))");
}

// The node as the scripts hold it, kept protected for the whole run.
SCM SchemeNode(const PN::SoundEffectPtr& node)
{
    SCM value = PN::SchemeResult<PN::sound_effect>::Make(PN::sound_effect(node));
    scm_gc_protect_object(value);
    return value;
}

void BM_StartAnalyzingBesideAnalyzeSound(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    const PN::SoundEffectPtr node = boost::make_shared<PNBench::GeneratedNode>(48000.0, 2, PN::SampleTime(48000) * 60);
    SCM schemeNode = SCM_BOOL_F;
    PN::WithGuile([&] { schemeNode = SchemeNode(node); });
    PNBench::Paired(
        state,
        [&] {
            bool done = false;
            PN::WithGuile([&] {
                SCM finished = scm_variable_ref(scm_c_lookup("analysis-done"));
                scm_variable_set_x(finished, SCM_BOOL_F);
                SCM task = scm_call_2(scm_variable_ref(scm_c_lookup("start-analyzing")), schemeNode,
                                      scm_variable_ref(scm_c_lookup("observe")));
                // The main thread as the GUI runs it: idle until a notice is posted.
                while (!scm_is_true(scm_variable_ref(finished))) {
                    if (!queue.Drain())
                        PN::WithoutGuile([] { usleep(1000); });
                }
                scm_call_1(scm_c_eval_string("delete-background-task"), task);
                done = true;
            });
            return done;
        },
        [&] {
            // At the task's priority, so that a busy machine treats both sides alike.
            size_t channels = 0;
            std::thread direct([&] {
                PN::ConfigureNewThread("direct analysis", PN::NewThreadQOS::Utility);
                channels = PN::AnalyzeSound(node, {}, false).size();
            });
            direct.join();
            return channels == 2;
        });
}
BENCHMARK(BM_StartAnalyzingBesideAnalyzeSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_DetectDiscontinuitiesHourBesideMinute(benchmark::State& state)
{
    MainQueue();
    constexpr double kRate = 8000;
    const PN::SoundEffectPtr hour = boost::make_shared<PNBench::GeneratedNode>(kRate, 1, PN::SampleTime(kRate) * 3600);
    const PN::SoundEffectPtr minute = boost::make_shared<PNBench::GeneratedNode>(kRate, 1, PN::SampleTime(kRate) * 60);
    SCM hourNode = SCM_BOOL_F, minuteNode = SCM_BOOL_F, procedure = SCM_BOOL_F;
    PN::WithGuile([&] {
        hourNode = SchemeNode(hour);
        minuteNode = SchemeNode(minute);
        procedure = scm_c_eval_string("detect-discontinuities");
    });
    auto detect = [&](SCM node) {
        PN::WithGuile([&] { scm_call_1(scm_c_eval_string("delete-sound-effect"), scm_call_1(procedure, node)); });
        return true;
    };
    // Ours: the hour; theirs: sixty minutes, so the ratio is 1 for linear time.
    PNBench::Paired(state, [&] { return detect(hourNode); },
                    [&] {
                        for (int i = 0; i < 60; ++i)
                            detect(minuteNode);
                        return true;
                    });
}
BENCHMARK(BM_DetectDiscontinuitiesHourBesideMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
