// Saving a node through the scripts: a saving task ("sound-effect-start-
// saving-task": worker thread, throttled progress notices, the end notice on
// the main thread) writing ten minutes of stereo to WAV, beside the sound
// exporter called directly on the same node on a thread of the same
// priority, paired in every iteration: the ratio should stay at most 1.05.

#include "GeneratedNode.h"
#include "ScriptsQueue.h"
#include "SideBySide.h"

#include "FileFormats/RegisterFileFormats.h"
#include "SchemeFunctions/ExportPreparation.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SoundFile/ExportSound.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Threads.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <libguile.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

PN::GuiCallQueue& MainQueue()
{
    static PN::GuiCallQueue& queue = [] () -> PN::GuiCallQueue& {
        PN::RegisterFileFormats();
        return PNBench::ScriptsMainQueue(
            "(define (should-save-speech-markers) #f)"
            "(define saving-outcome (make-variable 'running))"
            "(define (observe value) (unless (real? value) (variable-set! saving-outcome value)))");
    }();
    return queue;
}

void BM_SavingTaskBesideExportSound(benchmark::State& state)
{
    PN::GuiCallQueue& queue = MainQueue();
    char folderTemplate[] = "/tmp/pn-bench-saving-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    const std::string taskPath = folder + "/task.wav", directPath = folder + "/direct.wav";
    const PN::SoundEffectPtr node =
        boost::make_shared<PNBench::GeneratedNode>(48000.0, 2, PN::SampleTime(48000) * 600);
    SCM schemeNode = SCM_BOOL_F;
    PN::WithGuile([&] {
        schemeNode = PN::SchemeResult<PN::sound_effect>::Make(PN::sound_effect(node));
        scm_gc_protect_object(schemeNode);
    });
    PNBench::Paired(
        state,
        [&] {
            bool written = false;
            PN::WithGuile([&] {
                SCM outcome = scm_variable_ref(scm_c_lookup("saving-outcome"));
                scm_variable_set_x(outcome, scm_from_utf8_symbol("running"));
                SCM task = scm_call_5(scm_variable_ref(scm_c_lookup("sound-effect-start-saving-task")), schemeNode,
                                      scm_from_utf8_string(taskPath.c_str()),
                                      scm_variable_ref(scm_c_lookup("observe")),
                                      scm_c_eval_string("'(wave)"), scm_from_int(0));
                // The main thread as the GUI runs it: idle until a notice is posted.
                while (scm_is_symbol(scm_variable_ref(outcome))) {
                    if (!queue.Drain())
                        PN::WithoutGuile([] { usleep(1000); });
                }
                written = scm_is_false(scm_variable_ref(outcome));
                scm_call_1(scm_c_eval_string("delete-effect-saving-task"), task);
            });
            return written;
        },
        [&] {
            // At the task's priority, so that a busy machine treats both sides alike.
            bool written = false;
            std::thread direct([&] {
                PN::ConfigureNewThread("direct export", PN::NewThreadQOS::Utility);
                const PN::PreparedExport prepared = PN::PrepareExport(node, PN::ExportMetaData(node));
                written = PN::ExportSound(prepared.data, directPath, PN::FormatSettings(), prepared.metadata, false,
                                          {}, nullptr);
            });
            direct.join();
            return written;
        });
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SavingTaskBesideExportSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

BENCHMARK_MAIN();
