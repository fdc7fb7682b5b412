// Saving and exporting nodes for the scripts: saving tasks with an observer,
// and the synchronous exports to a sound file or under a movie's picture.

#include "SchemeFunctions/SavingProcedures.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "EffectStack/EffectGraph.h"
#include "Effects/SoundInserterEffect.h"
#include "MetaData/ImportedFormat.h"
#include "SchemeFunctions/ExportPreparation.h"
#include "SchemeFunctions/SavingTask.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WrapError.h"
#include "SoundFile/ExportSound.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"
#include "Utils/Preferences.h"

#include <fcntl.h>
#include <libguile.h>
#include <stdexcept>

PN_SCHEME_CLASS(PN::effect_saving_task, "effect_saving_task", ::PN::ModuleTypeRecord("_p_effect_saving_task"));

namespace PN {
namespace {

// Position 0 and the name "FromSCM" are passed whichever procedure received the format, so a
// conversion error does not carry that procedure's name or the argument's place.
FormatSettings ConvertFormat(SCM format)
{
    return CatchSchemeError([&] { return FromSCM<FormatSettings>(format, 0, "FromSCM"); });
}

// No failure becomes #f and a failure becomes its text. Even an empty text is a Scheme string and
// so counts as true, which keeps a failure without a message distinct from success.
SCM ExportResult(const std::optional<std::string>& failure)
{
    return failure ? ToSCM(*failure) : SCM_BOOL_F;
}

// Both ways of making a task report a failed creation as "error-start-saving";
// the format value's own conversion errors keep their key.
effect_saving_task MakeSavingTask(const sound_effect& node, const char* path, SCM observer, SCM format,
                                  bool keepSpeechMarkers, int document)
{
    // Converted ahead of the try block, so a bad format never reaches the handlers that rewrite
    // errors below.
    const FormatSettings settings = ConvertFormat(format);
    std::string message;
    try {
        return effect_saving_task(
            CancelableTaskPtr(new SavingTaskImpl(node, path, observer, settings, keepSpeechMarkers, document)));
    } catch (const DeferredSchemeError&) {
        // Handlers are tried in order, so this one stays first: a Scheme error raised while the
        // task is built passes on unchanged.
        throw;
    } catch (const std::exception& e) {
        // The task's constructor throws here for a movie it cannot start. For example, a movie
        // format with document 0 arrives as "A document ID is required to save a movie."
        PN_LOG_ERROR << e;
        // Copied because the exception is destroyed when its handler ends, while the Scheme error
        // is thrown after that.
        message = e.what();
    }
    ThrowSchemeError(kErrorStartSaving.key, kErrorStartSaving.name, message.c_str());
}

effect_saving_task sound_effect_start_saving_task(Self<sound_effect> e, const char* path, SCM observer, SCM format,
                                                  int document)
{
    // Here the setting decides about speech markers, read once when the task is made;
    // new_effect_saving_task takes the choice from its caller instead.
    const bool keepSpeechMarkers = GetSetting("should-save-speech-markers");
    return MakeSavingTask(*e, path, observer, format, keepSpeechMarkers, document);
}

effect_saving_task new_effect_saving_task(const sound_effect& node, const char* path, SCM observer, SCM format,
                                          bool keepSpeechMarkers, int document)
{
    return MakeSavingTask(node, path, observer, format, keepSpeechMarkers, document);
}

void effect_saving_task_cancel_task(Self<effect_saving_task> task)
{
    task->cancel_task();
}

// The export blocks the calling thread; out of Guile mode meanwhile, so that
// other threads' collections never wait for it.
SCM sound_effect_export_sound(Self<sound_effect> e, const char* path, SCM format)
{
    const SoundEffectPtr& node = e->Get();
    // Processing comes before ExportMetaData, so the metadata is read from a node that has been
    // brought up to date.
    FinishProcessingToRead(node);
    const bool keepSpeechMarkers = GetSetting("should-save-speech-markers");
    const FormatSettings settings = ConvertFormat(format);
    MetaData metadata = ExportMetaData(node);
    std::optional<std::string> failure;
    std::string errorText;
    bool written = false;
    // The setting, the format and the metadata are read before this point because the lambda runs
    // outside Guile mode and must not touch Scheme values. It leaves its outcome in C++ variables,
    // which are converted after it returns.
    WithoutGuile([&] {
        failure = ExportFailure("sound_effect::export_sound(): ", [&] {
            const PreparedExport prepared = PrepareExport(node, std::move(metadata));
            written = ExportSound(prepared.data, path, settings, prepared.metadata, keepSpeechMarkers, {}, &errorText);
        });
    });
    // After an exception, written is false too. Testing failure first keeps the exception's text
    // from being replaced by errorText, which applies only when the exporter returned false by
    // itself.
    if (!failure && !written)
        failure = errorText;
    return ExportResult(failure);
}

// The last node of the tree, in the walk's order, that read a movie: its
// timeline is the one the source movie's frames belong to.
SoundEffectPtr MovieNode(const SoundEffectPtr& node)
{
    // Each match overwrites the one before. If the walk meets movie A, a plain sound and then
    // movie C, the result is C; with no movie in the tree it stays null.
    SoundEffectPtr found;
    CollectEffectTree(node, [&found](const SoundEffectPtr& visited) {
        if (dynamic_cast<const SoundInserterEffect*>(visited.get()) && visited->ImportedFormat().isMovie)
            found = visited;
    });
    return found;
}

SCM sound_effect_export_video(Self<sound_effect> e, const char* path, SCM format, const char* source, bool transcode)
{
    const SoundEffectPtr& node = e->Get();
    FinishProcessingToRead(node);
    const FormatSettings settings = ConvertFormat(format);
    MetaData metadata = ExportMetaData(node);
    std::optional<std::string> failure;
    WithoutGuile([&] {
        failure = ExportFailure("sound_effect::export_video(): ", [&] {
            const PreparedExport prepared = PrepareExport(node, std::move(metadata));
            // Opened inside ExportFailure's callback, so an error thrown here is reported like one
            // from the export. The handle owns the descriptor until it is moved into ExportVideo,
            // and O_CLOEXEC keeps it from programs started meanwhile.
            FDHandle movie(source, O_RDONLY | O_CLOEXEC, 0);
            const SoundEffectPtr movieNode = transcode ? MovieNode(node) : SoundEffectPtr();
            // Taken both when the picture is not transcoded and when no node in the tree read a
            // movie. In the second case transcode is still passed as true, but without time and
            // frame maps.
            if (!movieNode) {
                ExportVideo(std::move(movie), path, prepared.data, transcode, settings, prepared.metadata, {}, {},
                            nullptr, {});
                // Leaves only the inner lambda; the result is still converted at the end of the
                // procedure.
                return;
            }
            // The rate comes from the exported node, while the date given to both maps comes from
            // the movie node found in its tree.
            const double importedRate = node->ImportedFormat().frameRate;
            ExportVideo(std::move(movie), path, prepared.data, true, settings, prepared.metadata, {},
                        MovieTimeMap(movieNode->Date(), importedRate, node), nullptr,
                        MovieFrameMap(movieNode->Date(), importedRate, node));
        });
    });
    return ExportResult(failure);
}

// Nothing is drawn on this platform: the arguments are checked, the node is
// brought up to date, and that is all.
void sound_effect_export_waveform(Self<sound_effect> e, const char*, double, double, SCM, SCM, int, bool, bool,
                                  const color&, const color&, const color&, const color&, const color&, const color&,
                                  const color&)
{
    FinishProcessing(e->Get(), false);
}

} // namespace

void RegisterSavingSchemeProcedures()
{
    // Built on the first call and kept until the program ends.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("sound-effect-start-saving-task", sound_effect_start_saving_task),
        PN_SCHEME_PROCEDURE("sound-effect-export-sound", sound_effect_export_sound),
        PN_SCHEME_PROCEDURE("sound-effect-export-video", sound_effect_export_video),
        PN_SCHEME_PROCEDURE("sound-effect-export-waveform", sound_effect_export_waveform),
        PN_SCHEME_PROCEDURE("new-effect-saving-task", new_effect_saving_task),
        PN_SCHEME_PROCEDURE("effect-saving-task-cancel-task", effect_saving_task_cancel_task),
        PN_SCHEME_CLASS_PROCEDURES("effect-saving-task", effect_saving_task),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
