// Writing the selection to a file that the window drags out: synchronous,
// abandoned as soon as the mouse button is released.

#include "Effects/CombineConversion.h"
#include "Effects/ScramblingEffect.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/WaveViewEngineImpl.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"

#include <boost/make_shared.hpp>
#include <libguile.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>

namespace PN {

namespace {

// Null until SetSessionFolderSource is called; DropFolder treats that the same as a source that
// answers with an empty path.
std::atomic<std::string (*)()> gSessionFolder{nullptr};

// Found once the session folder exists, then kept for the process; empty before.
std::string DropFolder()
{
    // The lock covers the whole lookup, so two callers cannot both find the name empty and fill it
    // in. An empty answer from the source is not kept, so the next call asks again.
    static std::mutex mutex;
    static std::string folder;
    std::lock_guard<std::mutex> lock(mutex);
    if (folder.empty()) {
        std::string (*source)() = gSessionFolder;
        const std::string session = source ? source() : std::string();
        if (session.empty())
            return {};
        folder = session + "/DropSnippet";
        try {
            PN::MakeDir(folder);
        } catch (const std::exception&) {
            // Most often it is there already; an export into a missing folder fails on its own.
        }
    }
    return folder;
}

// The scripts' answer: nothing for #f, #nil, a failed call or a form that is not export settings.
std::optional<PN::FormatSettings> DragExportFormat(int channels)
{
    const PN::ProtectedSCM reply = PN::CallGuile<PN::ProtectedSCM>("drag-export-format", channels);
    std::optional<PN::FormatSettings> settings;
    PN::WithGuile([&] {
        SCM value = reply.Get();
        if (value == nullptr || scm_is_lisp_false(value))
            return;
        // scm_c_catch takes plain function pointers, so its lambdas cannot capture anything; the
        // value and the place for the result reach the body through this struct.
        struct Call {
            SCM value;
            std::optional<PN::FormatSettings>* settings;
        } call{value, &settings};
        scm_c_catch(
            SCM_BOOL_T,
            [](void* data) -> SCM {
                auto* c = static_cast<Call*>(data);
                *c->settings = PN::FromSCM<PN::FormatSettings>(c->value, 1, "drag-export-format");
                return SCM_UNSPECIFIED;
            },
            &call,
            [](void*, SCM, SCM) -> SCM {
                // The key #t catches every Scheme throw. A conversion that throws never reaches
                // its assignment, so the settings stay empty and the caller sees the same result
                // as for #f.
                PN_LOG_ERROR << "drag-export-format: the answer is not export settings";
                return SCM_UNSPECIFIED;
            },
            nullptr, nullptr, nullptr);
    });
    return settings;
}

} // namespace

void WaveViewEngine::SetSessionFolderSource(std::string (*source)())
{
    gSessionFolder = source;
}

// Narrows the current node to the selection, renders its sound data, asks the scripts for the
// format and writes the file on the calling thread. Every early exit returns an empty string
// before anything is exported.
std::string WaveViewEngine::ExportForDrag(const std::string& name)
{
    PN::SoundEffectPtr node = Stack().CurrentEffect();
    const PN::MCEnsemble& selection = *impl_->selection;
    if (!selection.Empty()) {
        // One entry for each channel of the node. The loop stops at the smaller of the two counts,
        // so a channel the selection lacks keeps its default entry and the index never passes
        // either end.
        PN::MCScrambling scramblings(node->ChannelCount());
        for (int c = 0; c < node->ChannelCount() && c < selection.ChannelCount(); ++c)
            scramblings[c] = PN::Scrambling(selection.Channel(c));
        node = PN::ConvertToCombineEffect(boost::make_shared<PN::ScramblingEffect>(node, scramblings));
    }
    PN::SoundDataPtr data = node->MakeSoundData(false);

    // From here the node is the one cut to the selection, if there is one, so the markers are
    // taken from the extract and not from the whole document.
    PN::MetaData metadata = node->ImportedFormat().metadata;
    // A time reference counts frames, so it has to follow the rate of the data being written: one
    // second is 48000 frames at 48 kHz but 44100 at 44.1 kHz.
    metadata.RescaleTimeReference(node->ImportedFormat().frameRate, data->FrameRate());
    metadata.SetMarkers(node->GetMarkers());

    const bool speechMarkers = PN::CallGuile<bool>("should-save-speech-markers");
    std::optional<PN::FormatSettings> settings = DragExportFormat(data->ChannelCount());
    if (!settings)
        return {};
    // The extract holds sound only, so a video type is replaced by default settings; the scripts'
    // other choices go with it.
    if (PN::IsVideoFileType(settings->fileType))
        settings = PN::FormatSettings();
    const std::vector<std::string> extensions = PN::ExtensionsForFileType(settings->fileType);
    if (extensions.empty())
        return {};
    // Only the part after the last slash is used, so a name with folders in it, such as
    // "takes/drums.wav", still lands directly in the drop folder, as "drums (extract)" plus the
    // first extension of the chosen type.
    std::string base = name;
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    const std::string folder = DropFolder();
    if (folder.empty()) {
        PN_LOG_ERROR << "no session folder to drop an export into";
        return {};
    }
    const std::string path = folder + "/" + PN::PathWithoutExtension(base) + " (extract)." + extensions[0];

    // Once set, this stays set: pressing the button again cannot revive an export that was told to
    // stop. Without a host the first progress call already cancels. Capturing it by reference
    // works because the export ends before this method returns.
    bool cancelled = false;
    WaveViewInterface* host = impl_->host;
    const PN::ExportProgress progress = [&cancelled, host](double) {
        if (!cancelled && host && host->IsMouseButtonDown())
            return true;
        cancelled = true;
        return false;
    };
    if (PN::ExportSound(data, path, *settings, metadata, speechMarkers, progress, nullptr))
        return path;
    if (cancelled)
        std::cout << "Exporting timed out." << std::endl;
    return {};
}

} // namespace PN
