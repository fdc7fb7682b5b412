/*
 * Loads the sherpa-onnx shared library at run time and turns it into a table of function pointers,
 * so the program reaches the library through that table. Open hands Load to the shared
 * runtime-library helper. Load works in a fixed order: open the file, resolve each listed
 * function, then ask the library for its version. A table comes back only when all three steps
 * succeed; otherwise the result is null and a sentence for the user says why.
 */
#include "Platform/Sherpa/SherpaLibrary.h"

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"

#include <dlfcn.h>

#include <memory>

namespace PN {
namespace {

// The releases whose layouts SherpaAPI.h follows. The structures grow from
// release to release, so a release joins this list only once its header has
// been compared field by field.
constexpr const char* kSupportedVersions[] = {"1.13.1"};

// Starts with a space and has no full stop, because the messages put it straight after the quoted
// path and carry on with their own words.
std::string Settings() { return std::string(" (the setting ") + SherpaLibrary::kPathSetting + " names the library)"; }

// Writes reason only on the paths that return null; on success it is left as it was.
std::unique_ptr<SherpaLibrary> Load(const std::string& path, std::string& reason)
{
    // RTLD_NOW binds the library's undefined functions here, so a missing dependency fails with a
    // message instead of at some later call. RTLD_LOCAL keeps its symbols out of the lookup for
    // libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read and may return null, so it is called once and the
        // result tested before it joins the string.
        const char* error = dlerror();
        reason = "The sherpa-onnx library could not be loaded from \"" + path + "\"" + Settings() + ": " +
                 (error ? error : "unknown error") + ".";
        return nullptr;
    }
    // The pointer frees the table on an early return but knows nothing of the handle, so each
    // failure below has to call dlclose itself.
    auto library = std::make_unique<SherpaLibrary>();
    library->path = path;
    // decltype only takes the type from the declaration, which creates no link-time need for the
    // library.
    decltype(&::SherpaOnnxGetVersionStr) version = nullptr;
    // Each slot is a function pointer; dlsym's answer goes in as it is.
    const struct {
        const char* name;
        // The void pointer drops the function's type, so the compiler cannot notice a name paired
        // with the wrong member.
        void* slot;
    } functions[] = {
        {"SherpaOnnxGetVersionStr", &version},
        {"SherpaOnnxCreateOfflineRecognizer", &library->CreateOfflineRecognizer},
        {"SherpaOnnxDestroyOfflineRecognizer", &library->DestroyOfflineRecognizer},
        {"SherpaOnnxCreateOfflineStream", &library->CreateOfflineStream},
        {"SherpaOnnxDestroyOfflineStream", &library->DestroyOfflineStream},
        {"SherpaOnnxAcceptWaveformOffline", &library->AcceptWaveformOffline},
        {"SherpaOnnxDecodeOfflineStream", &library->DecodeOfflineStream},
        {"SherpaOnnxGetOfflineStreamResult", &library->GetOfflineStreamResult},
        {"SherpaOnnxDestroyOfflineRecognizerResult", &library->DestroyOfflineRecognizerResult},
        {"SherpaOnnxCreateOnlineRecognizer", &library->CreateOnlineRecognizer},
        {"SherpaOnnxDestroyOnlineRecognizer", &library->DestroyOnlineRecognizer},
        {"SherpaOnnxCreateOnlineStream", &library->CreateOnlineStream},
        {"SherpaOnnxDestroyOnlineStream", &library->DestroyOnlineStream},
        {"SherpaOnnxOnlineStreamAcceptWaveform", &library->OnlineStreamAcceptWaveform},
        {"SherpaOnnxIsOnlineStreamReady", &library->IsOnlineStreamReady},
        {"SherpaOnnxDecodeOnlineStream", &library->DecodeOnlineStream},
        {"SherpaOnnxGetOnlineStreamResult", &library->GetOnlineStreamResult},
        {"SherpaOnnxDestroyOnlineRecognizerResult", &library->DestroyOnlineRecognizerResult},
        {"SherpaOnnxOnlineStreamInputFinished", &library->OnlineStreamInputFinished},
        {"SherpaOnnxCreateVoiceActivityDetector", &library->CreateVoiceActivityDetector},
        {"SherpaOnnxDestroyVoiceActivityDetector", &library->DestroyVoiceActivityDetector},
        {"SherpaOnnxVoiceActivityDetectorAcceptWaveform", &library->VoiceActivityDetectorAcceptWaveform},
        {"SherpaOnnxVoiceActivityDetectorEmpty", &library->VoiceActivityDetectorEmpty},
        {"SherpaOnnxVoiceActivityDetectorFront", &library->VoiceActivityDetectorFront},
        {"SherpaOnnxDestroySpeechSegment", &library->DestroySpeechSegment},
        {"SherpaOnnxVoiceActivityDetectorPop", &library->VoiceActivityDetectorPop},
        {"SherpaOnnxVoiceActivityDetectorFlush", &library->VoiceActivityDetectorFlush},
    };
    for (const auto& function : functions) {
        void* address = dlsym(handle, function.name);
        if (!address) {
            reason = "The sherpa-onnx library at \"" + path + "\"" + Settings() + " lacks the function " +
                     function.name + ".";
            dlclose(handle);
            return nullptr;
        }
        *static_cast<void**>(function.slot) = address;
    }
    // Can be called only after the loop, which has returned already if this pointer was not found.
    const char* text = version();
    library->version = text ? text : "";
    if (!SherpaLibrary::IsSupportedVersion(library->version)) {
        // Joins the list with commas: one entry gives "1.13.1" alone, and a separator appears only
        // from the second entry on.
        std::string supported;
        for (const char* name : kSupportedVersions)
            supported += (supported.empty() ? "" : ", ") + std::string(name);
        reason = "The sherpa-onnx library at \"" + path + "\"" + Settings() + " is version \"" + library->version +
                 "\"; Peltrane works with version " + supported + ".";
        dlclose(handle);
        return nullptr;
    }
    // Never closed: recognisers, detectors and the tables point into it.
    return library;
}

} // namespace

// The whole text must match: "1.13.1" passes, while "1.13.10" and "1.13" do not.
bool SherpaLibrary::IsSupportedVersion(const std::string& version)
{
    for (const char* supported : kSupportedVersions)
        if (version == supported)
            return true;
    return false;
}

std::string SherpaLibrary::ConfiguredPath() { return ConfiguredLibraryPath(kPathSetting, kDefaultPath); }

const SherpaLibrary* SherpaLibrary::Open(const std::string& path, std::string* reason)
{
    return OpenRuntimeLibrary<SherpaLibrary>(path, reason, Load);
}

// Unlike Open, passes neither a path nor a loader; the type alone tells the helper which library
// is meant.
const SherpaLibrary* SherpaLibrary::Shared(std::string* reason) { return SharedRuntimeLibrary<SherpaLibrary>(reason); }

} // namespace PN
