#pragma once
// Saving a node into a file on a worker thread. A sound file is written by the
// sound exporter; a movie takes its picture from the movie linked to a
// document and the node's sound. The observer hears the progress (reals, at
// most 60 a second) and then, once, #f for a file in place or the failure's
// text; after a cancel it hears nothing more. `effect_saving_task` is the
// scripts' handle: dropping its last share cancels the export and waits for
// the worker, on the main thread.
//
// What the worker needs of the node's metadata and of the document (the
// movie's descriptor, the transcode choice, the node the movie's times refer
// to) is taken when the task is made, on the main thread: the node's markers
// are computed lazily there, and the document may close while the task runs.

#include "SchemeFunctions/BGTaskImpl.h"
#include "SchemeFunctions/SoundEffectHandle.h"
#include "MetaData/MetaData.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/FDHandle.h"

#include <string>

namespace PN {

class SavingTaskImpl final : public BGTaskImpl {
public:
    // Main thread, Guile mode. A movie needs the setting "video-sync-enabled"
    // and a document number; otherwise std::runtime_error, and no thread starts.
    SavingTaskImpl(const sound_effect& node, const std::string& path, SCM observer, const FormatSettings& settings,
                   bool keepSpeechMarkers, int document);
    ~SavingTaskImpl() override;

private:
    bool Run() override;
    void TaskDone(const ProtectedSCM& observer) override;
    void ExportMovie(const struct PreparedExport& prepared);

    const std::string path_;
    const sound_effect node_;
    const FormatSettings settings_;
    const bool keepSpeechMarkers_;
    const MetaData metadata_; // the export's, before its time reference is rescaled

    // The movie's side, read from the document when the task was made.
    bool documentFound_ = false;
    FDHandle movie_;       // the worker's own descriptor; moved into the export
    bool transcode_ = false;
    int movieSourceDate_ = -1;

    // Written by the worker, read on the main thread after it was joined.
    bool succeeded_ = false;
    std::string errorText_;
};

class effect_saving_task : public background_task {
public:
    effect_saving_task() = default;
    explicit effect_saving_task(const CancelableTaskPtr& task) : background_task(task) {}
};

} // namespace PN
