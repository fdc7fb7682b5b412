#pragma once
// sherpa-onnx's C interface, opened at run time: the table of the functions
// Peltrane calls, taken with dlsym from the library that the path setting
// names. The library stays loaded for the life of the process (recognisers on
// worker threads may still hold its objects), so a table, once handed out,
// stays valid.
//
//   std::string why;
//   if (const PN::SherpaLibrary* sherpa = PN::SherpaLibrary::Shared(&why))
//       sherpa->CreateOfflineRecognizer(&config);

#include "Platform/Sherpa/SherpaAPI.h"

#include <string>

namespace PN {

struct SherpaLibrary {
    // The environment variable that names the library; without it the dynamic
    // linker looks for kDefaultPath on the system's library path.
    static constexpr const char* kPathSetting = "PELTRANE_SHERPA_LIBRARY";
    static constexpr const char* kDefaultPath = "libsherpa-onnx-c-api.so";

    // The library of the path setting, opened on the first call; null when it
    // cannot be used, with the reason (naming the path and the setting) in
    // `reason`. Later calls give the same answer. Any thread.
    static const SherpaLibrary* Shared(std::string* reason = nullptr);
    static std::string ConfiguredPath();

    // Opens the library at `path` (a name without a slash is searched like
    // the dynamic linker does): null with the reason when it cannot be
    // opened, lacks a function or is a version whose layouts differ from ours.
    static const SherpaLibrary* Open(const std::string& path, std::string* reason);

    // Versions whose structures match SherpaAPI.h.
    static bool IsSupportedVersion(const std::string& version);

    std::string path;
    std::string version;

    decltype(&::SherpaOnnxCreateOfflineRecognizer) CreateOfflineRecognizer = nullptr;
    decltype(&::SherpaOnnxDestroyOfflineRecognizer) DestroyOfflineRecognizer = nullptr;
    decltype(&::SherpaOnnxCreateOfflineStream) CreateOfflineStream = nullptr;
    decltype(&::SherpaOnnxDestroyOfflineStream) DestroyOfflineStream = nullptr;
    decltype(&::SherpaOnnxAcceptWaveformOffline) AcceptWaveformOffline = nullptr;
    decltype(&::SherpaOnnxDecodeOfflineStream) DecodeOfflineStream = nullptr;
    decltype(&::SherpaOnnxGetOfflineStreamResult) GetOfflineStreamResult = nullptr;
    decltype(&::SherpaOnnxDestroyOfflineRecognizerResult) DestroyOfflineRecognizerResult = nullptr;
    decltype(&::SherpaOnnxCreateOnlineRecognizer) CreateOnlineRecognizer = nullptr;
    decltype(&::SherpaOnnxDestroyOnlineRecognizer) DestroyOnlineRecognizer = nullptr;
    decltype(&::SherpaOnnxCreateOnlineStream) CreateOnlineStream = nullptr;
    decltype(&::SherpaOnnxDestroyOnlineStream) DestroyOnlineStream = nullptr;
    decltype(&::SherpaOnnxOnlineStreamAcceptWaveform) OnlineStreamAcceptWaveform = nullptr;
    decltype(&::SherpaOnnxIsOnlineStreamReady) IsOnlineStreamReady = nullptr;
    decltype(&::SherpaOnnxDecodeOnlineStream) DecodeOnlineStream = nullptr;
    decltype(&::SherpaOnnxGetOnlineStreamResult) GetOnlineStreamResult = nullptr;
    decltype(&::SherpaOnnxDestroyOnlineRecognizerResult) DestroyOnlineRecognizerResult = nullptr;
    decltype(&::SherpaOnnxOnlineStreamInputFinished) OnlineStreamInputFinished = nullptr;
    decltype(&::SherpaOnnxCreateVoiceActivityDetector) CreateVoiceActivityDetector = nullptr;
    decltype(&::SherpaOnnxDestroyVoiceActivityDetector) DestroyVoiceActivityDetector = nullptr;
    decltype(&::SherpaOnnxVoiceActivityDetectorAcceptWaveform) VoiceActivityDetectorAcceptWaveform = nullptr;
    decltype(&::SherpaOnnxVoiceActivityDetectorEmpty) VoiceActivityDetectorEmpty = nullptr;
    decltype(&::SherpaOnnxVoiceActivityDetectorFront) VoiceActivityDetectorFront = nullptr;
    decltype(&::SherpaOnnxDestroySpeechSegment) DestroySpeechSegment = nullptr;
    decltype(&::SherpaOnnxVoiceActivityDetectorPop) VoiceActivityDetectorPop = nullptr;
    decltype(&::SherpaOnnxVoiceActivityDetectorFlush) VoiceActivityDetectorFlush = nullptr;
};

} // namespace PN
