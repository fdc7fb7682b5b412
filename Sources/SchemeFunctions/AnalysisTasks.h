#pragma once
// The two analyses the scripts run in the background: per-channel statistics
// (AnalyzeTask, "start-analyzing") and the sound level every 10 ms
// (SoundLevelTask, "start-analyzing-sound-level"). Made on the main thread;
// the observer hears progress, then the analysis list or a sound-level record.

#include "Effects/SoundAnalysis.h"
#include "Effects/SoundLevel.h"
#include "SchemeFunctions/BGTaskImpl.h"
#include "SchemeFunctions/SoundEffectHandle.h"

namespace PN {

class AnalyzeTask final : public BGTaskImpl {
public:
    AnalyzeTask(SCM observer, const sound_effect& node, bool peaksOnly);
    ~AnalyzeTask() override;

private:
    bool Run() override;
    void TaskDone(const ProtectedSCM& observer) override;

    std::vector<ChannelAnalysis> result_; // written by the worker, read after it was joined
    const sound_effect node_;
    const bool peaksOnly_;
};

class SoundLevelTask final : public BGTaskImpl {
public:
    SoundLevelTask(SCM observer, const sound_effect& node);
    ~SoundLevelTask() override;

private:
    // Runs to the end even when cancelled: the level analysis cannot stop early.
    bool Run() override;
    void TaskDone(const ProtectedSCM& observer) override;

    sound_level_analyze result_; // written by the worker, read after it was joined
    const sound_effect node_;
};

// The analysis list: one list of eleven items per channel (Guile mode).
SCM AnalysisToSCM(const std::vector<ChannelAnalysis>& analysis);

} // namespace PN
