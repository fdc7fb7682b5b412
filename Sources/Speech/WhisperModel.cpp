/*
 * Turns model ids into file paths and into the settings that both Whisper recognisers start from.
 * The short name is the common key: it forms the file name and picks the alignment-heads preset
 * used when a context is made. Recognisers install the log hook first, then create a context, then
 * take the decoding parameters and add their own. The only lasting state is the once flag of the
 * hook and one unfinished log line per thread.
 */
#include "Speech/WhisperModel.h"

#include "Platform/Whisper/WhisperLibrary.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <filesystem>
#include <mutex>

namespace PN {
namespace {

constexpr const char* kPrefix = "whisper-";
// Must stay equal to the number of characters in kPrefix.
constexpr size_t kPrefixLength = 8;

// Collects the pieces of one line per thread: whisper.cpp writes a line in
// several calls, and threads must not mix their lines.
void LogHook(ggml_log_level level, const char* text, void*)
{
    thread_local std::string line;
    if (text)
        line += text;
    // An unfinished piece stays in the thread's line until a later call brings the newline.
    if (line.empty() || line.back() != '\n')
        return;
    // The level of the call that ends the line decides.
    LogLevel ours = LogLevel::Info;
    if (level == GGML_LOG_LEVEL_WARN)
        ours = LogLevel::Warn;
    else if (level == GGML_LOG_LEVEL_ERROR)
        ours = LogLevel::Error;
    else if (level == GGML_LOG_LEVEL_DEBUG) {
        // Debug lines are dropped, but the text must still be cleared or it would lead the next
        // line.
        line.clear();
        return;
    }
    LogMessage().At(__FILE__, __LINE__).Level(ours) << "[whisper] " << line;
    line.clear();
}

} // namespace

// "whisper-base.en" gives "base.en", and a name already short comes back unchanged, so applying
// this twice does no harm.
std::string WhisperShortName(const std::string& model)
{
    if (model.size() > kPrefixLength && model.compare(0, kPrefixLength, kPrefix) == 0)
        return model.substr(kPrefixLength);
    return model;
}

std::string WhisperModelsFolder() { return AppSupportFolder() + "/Peltrane/Whisper"; }

std::string WhisperModelFile(const std::string& model)
{
    return WhisperModelsFolder() + "/ggml-" + WhisperShortName(model) + ".bin";
}

std::string WhisperVadModelFile()
{
    std::error_code error;
    // The link leads to the running program itself, so the result does not depend on the working
    // directory.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string folder = error ? std::string() : exe.parent_path().string();
    return folder + "/ggml-silero-v6.2.0.bin";
}

// Names are compared whole, so "large" cannot catch "large-v3" and the order of rows does not
// matter. Plain "large" shares the preset of "large-v2".
int WhisperAlignmentHeadsPreset(const std::string& shortName)
{
    static const struct {
        const char* name;
        whisper_alignment_heads_preset preset;
    } kPresets[] = {
        {"tiny.en", WHISPER_AHEADS_TINY_EN},     {"tiny", WHISPER_AHEADS_TINY},
        {"base.en", WHISPER_AHEADS_BASE_EN},     {"base", WHISPER_AHEADS_BASE},
        {"small.en", WHISPER_AHEADS_SMALL_EN},   {"small", WHISPER_AHEADS_SMALL},
        {"medium.en", WHISPER_AHEADS_MEDIUM_EN}, {"medium", WHISPER_AHEADS_MEDIUM},
        {"large", WHISPER_AHEADS_LARGE_V2},      {"large-v1", WHISPER_AHEADS_LARGE_V1},
        {"large-v2", WHISPER_AHEADS_LARGE_V2},   {"large-v3", WHISPER_AHEADS_LARGE_V3},
        {"large-v3-turbo", WHISPER_AHEADS_LARGE_V3_TURBO},
    };
    for (const auto& row : kPresets)
        if (shortName == row.name)
            return row.preset;
    return -1;
}

whisper_full_params WordTimedParams(const WhisperLibrary& whisper, const std::string& language)
{
    whisper_full_params params = whisper.full_default_params(WHISPER_SAMPLING_GREEDY);
    params.print_progress = false;
    params.token_timestamps = true;
    // A limit of one character forces a split at every chance, and split_on_word allows those only
    // between words, which leaves one word per segment. The limit works only with token timestamps
    // on.
    params.max_len = 1;
    params.split_on_word = true;
    params.language = language.empty() ? "auto" : language.c_str();
    return params;
}

// The caller owns the context and must release it with the library's own free function.
whisper_context* CreateWhisperContext(const WhisperLibrary& whisper, const std::string& model)
{
    whisper_context_params params = whisper.context_default_params();
    params.dtw_token_timestamps = true;
    if (const int preset = WhisperAlignmentHeadsPreset(WhisperShortName(model)); preset >= 0)
        params.dtw_aheads_preset = whisper_alignment_heads_preset(preset);
    return whisper.init_from_file_with_params(WhisperModelFile(model).c_str(), params);
}

void InstallWhisperLogHook(const WhisperLibrary& whisper)
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until the hook is in place.
    std::call_once(once, [&whisper] { whisper.log_set(LogHook, nullptr); });
}

} // namespace PN
