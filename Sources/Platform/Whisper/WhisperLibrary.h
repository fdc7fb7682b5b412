#pragma once
// whisper.cpp, opened at run time: the table of the functions Peltrane calls,
// taken with dlsym from the library that the path setting names. The library
// stays loaded for the life of the process (its log hook and contexts may be
// in use on any thread), so a table, once handed out, stays valid.
//
//   std::string why;
//   if (const PN::WhisperLibrary* whisper = PN::WhisperLibrary::Shared(&why))
//       whisper->full(ctx, params, samples, count);

#include "Platform/Whisper/WhisperAPI.h"

#include <string>

namespace PN {

struct WhisperLibrary {
    // The environment variable that names the library; without it the dynamic
    // linker looks for kDefaultPath on the system's library path.
    static constexpr const char* kPathSetting = "PELTRANE_WHISPER_LIBRARY";
    static constexpr const char* kDefaultPath = "libwhisper.so";

    // The library of the path setting, opened on the first call; null when it
    // cannot be used, with the reason (naming the path and the setting) in
    // `reason`. Later calls give the same answer. Any thread.
    static const WhisperLibrary* Shared(std::string* reason = nullptr);
    static std::string ConfiguredPath();

    // Opens the library at `path` (a name without a slash is searched like
    // the dynamic linker does): null with the reason when it cannot be
    // opened, lacks a function or is a version whose layouts differ from ours.
    // A table returned stays valid for the life of the process.
    static const WhisperLibrary* Open(const std::string& path, std::string* reason);

    // Versions whose structures match WhisperAPI.h, both ends included.
    static bool IsSupportedVersion(const std::string& version);

    std::string path;
    std::string version;

    decltype(&::whisper_context_default_params) context_default_params = nullptr;
    decltype(&::whisper_init_from_file_with_params) init_from_file_with_params = nullptr;
    decltype(&::whisper_free) free = nullptr;
    decltype(&::whisper_full_default_params) full_default_params = nullptr;
    decltype(&::whisper_vad_default_params) vad_default_params = nullptr;
    decltype(&::whisper_full) full = nullptr;
    decltype(&::whisper_full_n_segments) full_n_segments = nullptr;
    decltype(&::whisper_full_get_segment_text) full_get_segment_text = nullptr;
    decltype(&::whisper_full_get_segment_t0) full_get_segment_t0 = nullptr;
    decltype(&::whisper_full_get_segment_t1) full_get_segment_t1 = nullptr;
    decltype(&::whisper_full_get_token_data) full_get_token_data = nullptr;
    decltype(&::whisper_lang_max_id) lang_max_id = nullptr;
    decltype(&::whisper_lang_str) lang_str = nullptr;
    decltype(&::whisper_lang_str_full) lang_str_full = nullptr;
    decltype(&::whisper_log_set) log_set = nullptr;
};

} // namespace PN
