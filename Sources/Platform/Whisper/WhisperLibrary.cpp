/*
 * Loads the whisper library at run time and fills a WhisperLibrary with its function addresses, or
 * explains in a message why it can't. Load opens the file, resolves every function, and only then
 * asks for the version, so a library that lacks a function or lies outside the accepted range is
 * closed again before any structure is exchanged with it. The public functions pass Load to the
 * shared runtime library helpers.
 */
#include "Platform/Whisper/WhisperLibrary.h"

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace PN {
namespace {

// Both ends are included. The refusal message in Load and the layout checks in WhisperAPI.h state
// the same range, so they have to change together.
constexpr int kOldest[3] = {1, 8, 1};
constexpr int kNewest[3] = {1, 9, 3};

bool ParseVersion(const std::string& text, int (&out)[3])
{
    // The extra %c detects trailing text: "1.9.3" converts three items and passes, "1.9.3-dev"
    // converts four and "1.9" two, and both are refused.
    char rest = 0;
    return std::sscanf(text.c_str(), "%d.%d.%d%c", &out[0], &out[1], &out[2], &rest) == 3;
}

int Compare(const int (&a)[3], const int (&b)[3])
{
    // The first part that differs decides. Compared as numbers, 1.10.0 comes after 1.9.3, which a
    // comparison of the text would get wrong.
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

std::string Settings() { return std::string(" (the setting ") + WhisperLibrary::kPathSetting + " names the library)"; }

template <typename F>
bool Resolve(void* handle, const char* name, F& slot, std::string& missing)
{
    slot = reinterpret_cast<F>(dlsym(handle, name));
    // Keeps the first missing name only, so Load can resolve the whole list and test once at the
    // end.
    if (!slot && missing.empty())
        missing = name;
    return slot != nullptr;
}

std::unique_ptr<WhisperLibrary> Load(const std::string& path, std::string& reason)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once into a variable, because dlerror clears the message when it returns it.
        const char* error = dlerror();
        reason = "The whisper library could not be loaded from \"" + path + "\"" + Settings() + ": " +
                 (error ? error : "unknown error") + ".";
        return nullptr;
    }
    auto library = std::make_unique<WhisperLibrary>();
    library->path = path;
    std::string missing;
    decltype(&::whisper_version) version = nullptr;
    Resolve(handle, "whisper_version", version, missing);
    Resolve(handle, "whisper_context_default_params", library->context_default_params, missing);
    Resolve(handle, "whisper_init_from_file_with_params", library->init_from_file_with_params, missing);
    Resolve(handle, "whisper_free", library->free, missing);
    Resolve(handle, "whisper_full_default_params", library->full_default_params, missing);
    Resolve(handle, "whisper_vad_default_params", library->vad_default_params, missing);
    Resolve(handle, "whisper_full", library->full, missing);
    Resolve(handle, "whisper_full_n_segments", library->full_n_segments, missing);
    Resolve(handle, "whisper_full_get_segment_text", library->full_get_segment_text, missing);
    Resolve(handle, "whisper_full_get_segment_t0", library->full_get_segment_t0, missing);
    Resolve(handle, "whisper_full_get_segment_t1", library->full_get_segment_t1, missing);
    Resolve(handle, "whisper_full_get_token_data", library->full_get_token_data, missing);
    Resolve(handle, "whisper_lang_max_id", library->lang_max_id, missing);
    Resolve(handle, "whisper_lang_str", library->lang_str, missing);
    Resolve(handle, "whisper_lang_str_full", library->lang_str_full, missing);
    Resolve(handle, "whisper_log_set", library->log_set, missing);
    // Must come before the call of version, which is null if its symbol was not found.
    if (!missing.empty()) {
        reason = "The whisper library at \"" + path + "\"" + Settings() + " lacks the function " + missing + ".";
        dlclose(handle);
        return nullptr;
    }
    const char* text = version();
    library->version = text ? text : "";
    if (!WhisperLibrary::IsSupportedVersion(library->version)) {
        reason = "The whisper library at \"" + path + "\"" + Settings() + " is version \"" + library->version +
                 "\"; Peltrane works with versions 1.8.1 to 1.9.3.";
        // The message is complete by now; text points into the library and must not be used after
        // this.
        dlclose(handle);
        return nullptr;
    }
    // Never closed: contexts, the log hook and the tables point into it.
    return library;
}

} // namespace

bool WhisperLibrary::IsSupportedVersion(const std::string& version)
{
    int parsed[3];
    return ParseVersion(version, parsed) && Compare(parsed, kOldest) >= 0 && Compare(parsed, kNewest) <= 0;
}

std::string WhisperLibrary::ConfiguredPath() { return ConfiguredLibraryPath(kPathSetting, kDefaultPath); }

const WhisperLibrary* WhisperLibrary::Open(const std::string& path, std::string* reason)
{
    return OpenRuntimeLibrary<WhisperLibrary>(path, reason, Load);
}

const WhisperLibrary* WhisperLibrary::Shared(std::string* reason) { return SharedRuntimeLibrary<WhisperLibrary>(reason); }

} // namespace PN
