/*
 * Runs the two analyses as background tasks and hands each result to its Scheme observer. A
 * constructor calls Start, Run fills result_ on the worker, and TaskDone turns a copy of it into a
 * Scheme value for the observer.
 */
#include "SchemeFunctions/AnalysisTasks.h"

#include "SchemeFunctions/SoundLevelStore.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"

namespace PN {

AnalyzeTask::AnalyzeTask(SCM observer, const sound_effect& node, bool peaksOnly)
    : BGTaskImpl(observer, "AnalyzeTask"), node_(node), peaksOnly_(peaksOnly)
{
    // Last, since Run needs node_ and peaksOnly_ to be set.
    Start();
}

AnalyzeTask::~AnalyzeTask()
{
    // Must come before the members are destroyed: the worker's Run still reads node_ and writes
    // result_.
    StopWorker();
}

bool AnalyzeTask::Run()
{
    if (node_.Get()->ChannelCount() <= 0)
        return true; // no channels, nothing to read: the empty list
    try {
        RunSoundAnalysis(node_.Get(), result_, [this](double fraction) { return Progress(fraction); }, peaksOnly_);
        return true;
    } catch (const Interrupted&) {
        // An interrupted analysis leaves result_ possibly incomplete, so it is not reported as
        // finished.
        return false;
    }
}

void AnalyzeTask::TaskDone(const ProtectedSCM& observer)
{
    // Copies: the observer may drop the task's last handle during the call.
    const std::vector<ChannelAnalysis> result = result_;
    const ProtectedSCM callee = observer;
    WithGuile([&] { CallGuile(GuileCallSite(callee.Get()), AnalysisToSCM(result)); });
}

SoundLevelTask::SoundLevelTask(SCM observer, const sound_effect& node)
    : BGTaskImpl(observer, "SoundLevelTask"), node_(node)
{
    Start();
}

SoundLevelTask::~SoundLevelTask()
{
    StopWorker();
}

bool SoundLevelTask::Run()
{
    if (node_.Get()->ChannelCount() <= 0)
        return true;
    const SoundDataPtr data = node_.Get()->MakeSoundData(false);
    AnalyzeSoundLevel(data, result_, [this](double fraction) { Progress(fraction); });
    return true;
}

void SoundLevelTask::TaskDone(const ProtectedSCM& observer)
{
    // Copied for the same reason as in AnalyzeTask::TaskDone.
    const sound_level_analyze result = result_;
    const ProtectedSCM callee = observer;
    WithGuile([&] { CallGuile(GuileCallSite(callee.Get()), ToSCM(result)); });
}

} // namespace PN
