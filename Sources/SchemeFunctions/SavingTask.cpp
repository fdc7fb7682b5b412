/*
 * Exports one node to a sound file or a movie on a worker and hands the outcome to a Scheme
 * observer. The constructor gathers what the worker will read and starts it as its last step. Run
 * then prepares the data and picks the sound or the movie path, turning exceptions into text. The
 * outcome stays in succeeded_ and errorText_ until TaskDone reads them, so both must be settled
 * before Run returns.
 */
#include "SchemeFunctions/SavingTask.h"

#include "Engine/WaveViewEngine.h"
#include "MetaData/ImportedFormat.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/ExportPreparation.h"
#include "SchemeFunctions/FrameStitcherError.h"
#include "SoundFile/ExportSound.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Preferences.h"

#include <stdexcept>

namespace PN {

SavingTaskImpl::SavingTaskImpl(const sound_effect& node, const std::string& path, SCM observer,
                               const FormatSettings& settings, bool keepSpeechMarkers, int document)
    : BGTaskImpl(observer, "SavingTaskImpl::ThreadFunc()"), path_(path), node_(node), settings_(settings),
      keepSpeechMarkers_(keepSpeechMarkers), metadata_(ExportMetaData(node.Get()))
{
    if (IsVideoFileType(settings_.fileType)) {
        if (!GetSetting("video-sync-enabled"))
            throw std::runtime_error("Video Sync is not enabled.");
        if (document == 0)
            throw std::runtime_error("A document ID is required to save a movie.");
        // An unknown document number does not throw here. documentFound_ stays false, and
        // ExportMovie turns that into a failure the observer hears.
        if (WaveViewEngine* engine = EngineForNumber(document)) {
            documentFound_ = true;
            movie_ = engine->DupVideoFD();
            transcode_ = engine->GetTranscodeVideo();
            movieSourceDate_ = engine->VideoSourceEffectId();
        }
    }
    // Last, because the worker may enter Run at once and reads the members set above.
    Start();
}

SavingTaskImpl::~SavingTaskImpl()
{
    // Stopped here and not left to the base class, whose destructor runs after this class's
    // members are gone while Run could still be using them.
    StopWorker();
}

bool SavingTaskImpl::Run()
{
    std::optional<std::string> failure = ExportFailure("SavingTaskImpl::ThreadFunc(): ", [this] {
        const PreparedExport prepared = PrepareExport(node_.Get(), metadata_);
        if (IsVideoFileType(settings_.fileType)) {
            ExportMovie(prepared);
            // Reached only when ExportMovie did not throw, its one way to report failure.
            succeeded_ = true;
            return;
        }
        std::string errorText;
        succeeded_ = ExportSound(prepared.data, path_, settings_, prepared.metadata, keepSpeechMarkers_,
                                 [this](double fraction) { return Progress(fraction); }, &errorText);
        if (!succeeded_)
            errorText_ = errorText;
    });
    // A writer that throws ends the task like one that refuses: the observer
    // hears the reason rather than nothing.
    if (failure) {
        succeeded_ = false;
        errorText_ = *failure;
    }
    // True even after a failed export; the result travels in succeeded_ and errorText_.
    return true;
}

void SavingTaskImpl::ExportMovie(const PreparedExport& prepared)
{
    if (!documentFound_)
        throw std::runtime_error("No document found with provided ID.");
    if (!movie_.Valid())
        throw std::runtime_error("The document has no video.");
    const auto progress = [this](double fraction) { return Progress(fraction); };
    if (!transcode_) {
        // The move empties movie_, so a task can export its movie only once.
        ExportVideo(std::move(movie_), path_, prepared.data, false, settings_, prepared.metadata, progress, {},
                    nullptr, {});
        return;
    }
    const SoundEffectPtr& node = node_.Get();
    const double importedRate = node->ImportedFormat().frameRate;
    std::string stitcherText;
    try {
        ExportVideo(std::move(movie_), path_, prepared.data, true, settings_, prepared.metadata, progress,
                    MovieTimeMap(movieSourceDate_, importedRate, node), &stitcherText,
                    MovieFrameMap(movieSourceDate_, importedRate, node));
    } catch (...) {
        // The text is recorded on failure as well as on success, before the exception goes on to
        // Run.
        RecordFrameStitcherError(stitcherText);
        throw;
    }
    RecordFrameStitcherError(stitcherText);
}

void SavingTaskImpl::TaskDone(const ProtectedSCM& observer)
{
    // Copies: the observer may drop the task's last handle during the call.
    const bool succeeded = succeeded_;
    const std::string text = errorText_;
    const ProtectedSCM callee = observer;
    WithGuile([&] {
        if (succeeded)
            CallGuile(GuileCallSite(callee.Get()), false);
        else
            CallGuile(GuileCallSite(callee.Get()), text);
    });
}

} // namespace PN
