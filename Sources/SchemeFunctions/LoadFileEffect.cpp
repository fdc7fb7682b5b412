#include "SchemeFunctions/LoadFileEffect.h"

#include "Effects/FileReading.h"
#include "Effects/SoundInserterEffect.h"
#include "MetaData/ImportedFormat.h"
#include "SchemeFunctions/EffectConstructorProcedures.h"
#include "SchemeFunctions/WrapError.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/SoundCacheFile.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"

#include <libguile.h>

#include <mutex>

namespace PN {
namespace {

// Begins with the error's fixed message without its full stop ("Failed loading file.").
constexpr const char* kLoadFileMessage = "Failed loading file \"~A\": ~A";

std::mutex hookMutex;
PresentErrorHook presentErrorHook; // guarded by hookMutex

void PresentLoadError(const std::string& path, bool cacheFileFull)
{
    PresentErrorHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = presentErrorHook;
    }
    if (hook)
        hook(path, cacheFileFull);
}

SoundEffectPtr ReadFileNode(const std::string& path, bool stream)
{
    ImportedFormat format;
    boost::shared_ptr<SoundInserterEffect> node;
    if (stream) {
        SampleTime frames = 0;
        SoundSourcePtr source = ReadSoundFileAsSource(path, format, frames);
        node.reset(new SoundInserterEffect(source, 0, {}, SoundEffectPtr(), frames, false, 0, false));
    } else {
        FileReadInPlace read = ReadFileInPlace(path, format);
        if (!read.data)
            read.data = ReadSoundFile(path, format);
        // Read in place, the node keeps no cache file: its filler builds the trees only.
        node.reset(new SoundInserterEffect(read.data, 0, {}, SoundEffectPtr(), !read.inPlace, false, 0, false));
    }
    node->SetImportedFormat(format);
    node->SetMarkers(format.metadata.Markers());
    node->ClearRestored();
    return node;
}

} // namespace

void SetPresentErrorHook(PresentErrorHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    presentErrorHook = std::move(hook);
}

// The scripts' error names the file and what is wrong with it, after the
// fixed words scripts look for; the box waits for the main loop so that it
// never opens inside the script's call.
sound_effect load_file_effect_stream(const std::string& path, bool quiet, bool stream)
{
    std::string reason;
    try {
        return sound_effect(ReadFileNode(path, stream));
    } catch (const std::exception& e) {
        const auto* unreadable = dynamic_cast<const UnreadableFileError*>(&e);
        reason = unreadable ? unreadable->Reason() : e.what();
        if (!quiet) {
            LogMessage().Error().At(__FILE__, __LINE__) << "could not load file '" << path << "': " << e;
            const bool cacheFileFull = dynamic_cast<const CacheFileAllocationError*>(&e) != nullptr;
            MainThreadCaller().Call([path, cacheFileFull] { PresentLoadError(path, cacheFileFull); });
        }
    } catch (...) {
        reason = "unknown exception";
        if (!quiet) {
            LogMessage().Error().At(__FILE__, __LINE__) << "could not load file '" << path << "': unknown exception";
            MainThreadCaller().Call([path] { PresentLoadError(path, false); });
        }
    }
    // A reader's message may quote bytes of the file.
    ThrowSchemeError(kErrorLoadFile.key, kErrorLoadFile.name, kLoadFileMessage,
                     scm_list_2(scm_from_utf8_string(ValidUTF8(path).c_str()),
                                scm_from_utf8_string(ValidUTF8(reason).c_str())));
}

sound_effect load_file_effect_quiet(const std::string& path, bool quiet)
{
    return load_file_effect_stream(path, quiet, false);
}

sound_effect load_file_effect(const std::string& path)
{
    return load_file_effect_stream(path, false, false);
}

int get_file_channel_count(const std::string& path)
{
    return load_file_effect_stream(path, true, false).Get()->ChannelCount();
}

} // namespace PN
