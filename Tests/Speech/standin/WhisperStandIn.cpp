// A stand-in for the whisper library, built by the tests and loaded by the
// program's own loader. It defines the functions the program takes from the
// library and reads and writes the structures they exchange as raw bytes at
// the offsets of Platform/Whisper/WhisperLayout.h (the release's layout),
// never through the program's WhisperAPI.h: a declaration there that strays
// from the library hands this file wrong bytes and fails the tests.
//
// Its behaviour is a script: the file that PN_WHISPER_STANDIN_SCRIPT names is
// read when a context is made, one step a line, played by whisper_full:
//   segment <t0> <t1> <t_dtw> <text>  adds a result segment (text: the rest
//                                     of the line after one space, as it is)
//   progress                          calls the progress callback
//   encoder                           asks the encoder-begin callback; on a
//                                     refusal whisper_full returns -6 at once
//   wait <path>                       waits (at most 20 s) until the file exists
//   log <level> <text>                calls the log callback ("\n" in the text
//                                     stands for a line feed)
//   result <n>                        what whisper_full returns (default 0)
//   at <start> <end> <text>           a word on the whole input's timeline (in
//                                     10 ms units), found by every window that
//                                     holds all of it; the window's place comes
//                                     from its first sample, which the tests
//                                     make the time in seconds (a ramp)
//   wait-call <n> <path>              the n-th call (from 1) waits as "wait" does
//   onsets <threshold> <text>         a word <text> at each burst of sound in the
//                                     window (standin/Onsets.h, after 0.1 s of
//                                     quiet within the window), 50 ms long
// What it was given is appended to the file PN_WHISPER_STANDIN_RECORD names.
// A context is made only for a model file that exists, as the library does.

#include "Platform/Whisper/WhisperLayout.h"
#include "standin/Onsets.h"
#include "standin/RawFields.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace Layout = PN::WhisperLayout;
using PNStandIn::Get;
using PNStandIn::Put;

using ContextParams = PNStandIn::Bytes<Layout::ContextParams::kSize, Layout::ContextParams::kAlign>;
using FullParams = PNStandIn::Bytes<Layout::FullParams::kSize, Layout::FullParams::kAlign>;
using VadParams = PNStandIn::Bytes<Layout::VadParams::kSize, Layout::VadParams::kAlign>;
using TokenData = PNStandIn::Bytes<Layout::TokenData::kSize, Layout::TokenData::kAlign>;

struct whisper_context;
struct whisper_state;

// The library's callback and log types, as its header gives them.
typedef void (*ggml_log_callback)(int level, const char* text, void* user_data);
typedef void (*whisper_progress_callback)(whisper_context* ctx, whisper_state* state, int progress,
                                          void* user_data);
typedef bool (*whisper_encoder_begin_callback)(whisper_context* ctx, whisper_state* state, void* user_data);

struct whisper_context {
    std::vector<std::string> script;
    struct Segment {
        int64_t t0, t1, tDtw;
        std::string text;
    };
    std::vector<Segment> segments;
    int calls = 0;
};

namespace {

std::atomic<ggml_log_callback> logCallback{nullptr};
std::atomic<void*> logUserData{nullptr};

void Record(const std::string& line)
{
    if (const char* path = std::getenv("PN_WHISPER_STANDIN_RECORD")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Language {
    const char* code;
    const char* name;
};
// Index 3 has no code and index 4 no name: both are left out of a list.
const Language kLanguages[] = {{"en", "english"}, {"de", "german"}, {"ht", "haitian creole"},
                               {nullptr, "nothing"}, {"xx", nullptr}, {"es", "spanish"}};

} // namespace

extern "C" {

const char* whisper_version(void)
{
    const char* version = std::getenv("PN_WHISPER_STANDIN_VERSION");
    return version ? version : "1.9.3";
}

ContextParams whisper_context_default_params(void)
{
    ContextParams params{};
    Put<bool>(&params, Layout::ContextParams::use_gpu, true);
    Put<int>(&params, Layout::ContextParams::dtw_aheads_preset, 0); // none
    Put<int>(&params, Layout::ContextParams::dtw_n_top, -1);
    return params;
}

whisper_context* whisper_init_from_file_with_params(const char* path_model, ContextParams params)
{
    std::ostringstream line;
    line << "init " << path_model << " dtw=" << Get<bool>(&params, Layout::ContextParams::dtw_token_timestamps)
         << " preset=" << Get<int>(&params, Layout::ContextParams::dtw_aheads_preset);
    Record(line.str());
    if (!Exists(path_model))
        return nullptr;
    auto* ctx = new whisper_context;
    if (const char* path = std::getenv("PN_WHISPER_STANDIN_SCRIPT")) {
        std::ifstream in(path);
        for (std::string step; std::getline(in, step);)
            ctx->script.push_back(step);
    }
    return ctx;
}

void whisper_free(whisper_context* ctx)
{
    Record("free");
    delete ctx;
}

VadParams whisper_vad_default_params(void)
{
    VadParams params{};
    Put<float>(&params, Layout::VadParams::threshold, 0.5f);
    Put<int>(&params, Layout::VadParams::min_speech_duration_ms, 250);
    Put<int>(&params, Layout::VadParams::min_silence_duration_ms, 100);
    Put<float>(&params, Layout::VadParams::max_speech_duration_s, 1e9f);
    Put<int>(&params, Layout::VadParams::speech_pad_ms, 30);
    Put<float>(&params, Layout::VadParams::samples_overlap, 0.1f);
    return params;
}

FullParams whisper_full_default_params(int strategy)
{
    FullParams params{};
    Put<int>(&params, Layout::FullParams::strategy, strategy);
    Put<int>(&params, Layout::FullParams::n_threads, 4);
    Put<bool>(&params, Layout::FullParams::print_progress, true);
    Put<const char*>(&params, Layout::FullParams::language, "en");
    Put<VadParams>(&params, Layout::FullParams::vad_params, whisper_vad_default_params());
    return params;
}

int whisper_full(whisper_context* ctx, FullParams params, const float* samples, int n_samples)
{
    using F = Layout::FullParams;
    using V = Layout::VadParams;
    const auto field = [&params](auto type, size_t offset) { return Get<decltype(type)>(&params, offset); };
    const char* language = field((const char*)nullptr, F::language);
    const bool vad = field(bool(), F::vad);
    double sum = 0;
    for (int i = 0; i < n_samples; ++i)
        sum += samples[i];
    std::ostringstream line;
    line << "full samples=" << n_samples << " sum=" << sum << " language=" << (language ? language : "")
         << " strategy=" << field(int(), F::strategy) << " threads=" << field(int(), F::n_threads)
         << " print_progress=" << field(bool(), F::print_progress)
         << " token_timestamps=" << field(bool(), F::token_timestamps) << " max_len=" << field(int(), F::max_len)
         << " split_on_word=" << field(bool(), F::split_on_word) << " vad=" << vad;
    if (vad) {
        const char* model = field((const char*)nullptr, F::vad_model_path);
        line << " vad_model=" << (model ? model : "(null)")
             << " threshold=" << field(float(), F::vad_params + V::threshold)
             << " min_speech=" << field(int(), F::vad_params + V::min_speech_duration_ms)
             << " min_silence=" << field(int(), F::vad_params + V::min_silence_duration_ms)
             << " max_speech=" << field(float(), F::vad_params + V::max_speech_duration_s)
             << " pad=" << field(int(), F::vad_params + V::speech_pad_ms)
             << " overlap=" << field(float(), F::vad_params + V::samples_overlap);
    }
    const int64_t windowStart = n_samples > 0 ? std::llround(double(samples[0]) * 100) : 0;
    const int64_t windowEnd = windowStart + n_samples / 160;
    line << " start=" << windowStart << " end=" << windowEnd << " no_context=" << field(bool(), F::no_context)
         << " suppress_blank=" << field(bool(), F::suppress_blank);
    Record(line.str());

    ++ctx->calls;
    ctx->segments.clear();
    int result = 0;
    for (const std::string& step : ctx->script) {
        std::istringstream in(step);
        std::string kind;
        in >> kind;
        if (kind == "segment") {
            whisper_context::Segment segment;
            in >> segment.t0 >> segment.t1 >> segment.tDtw;
            in.get(); // the one space before the text
            std::getline(in, segment.text);
            ctx->segments.push_back(segment);
        } else if (kind == "progress") {
            if (auto progress = field(whisper_progress_callback(), F::progress_callback))
                progress(ctx, nullptr, 50, field((void*)nullptr, F::progress_callback_user_data));
        } else if (kind == "encoder") {
            const auto begin = field(whisper_encoder_begin_callback(), F::encoder_begin_callback);
            const bool go = !begin || begin(ctx, nullptr, field((void*)nullptr, F::encoder_begin_callback_user_data));
            Record(std::string("encoder ") + (go ? "1" : "0"));
            if (!go) {
                Record("end -6");
                return -6;
            }
        } else if (kind == "at") {
            whisper_context::Segment segment;
            int64_t start = 0, end = 0;
            in >> start >> end;
            in.get();
            std::getline(in, segment.text);
            if (start >= windowStart && end <= windowEnd) {
                segment.t0 = segment.tDtw = start - windowStart;
                segment.t1 = end - windowStart;
                ctx->segments.push_back(segment);
            }
        } else if (kind == "onsets") {
            float threshold = 0;
            in >> threshold;
            in.get();
            std::string text;
            std::getline(in, text);
            // The window's start counts as quiet: the model hears a word that
            // the window begins with (a recording's first beep a few
            // milliseconds in, a word a catch-up window starts on).
            std::vector<int64_t> onsets;
            PNStandIn::OnsetFinder(threshold, 1600, true).Feed(samples, n_samples, onsets);
            for (const int64_t onset : onsets) {
                whisper_context::Segment segment;
                segment.t0 = segment.tDtw = onset / 160;
                segment.t1 = segment.t0 + 5;
                segment.text = " " + text;
                ctx->segments.push_back(segment);
            }
        } else if (kind == "wait" || kind == "wait-call") {
            int call = ctx->calls;
            if (kind == "wait-call")
                in >> call;
            std::string path;
            in >> path;
            if (call != ctx->calls)
                continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!Exists(path) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (kind == "log") {
            int level = 0;
            in >> level;
            in.get();
            std::string text;
            std::getline(in, text);
            if (ggml_log_callback callback = logCallback.load())
                callback(level, Unescape(text).c_str(), logUserData.load());
        } else if (kind == "result") {
            in >> result;
        }
    }
    Record("end " + std::to_string(result));
    return result;
}

int whisper_full_n_segments(whisper_context* ctx) { return int(ctx->segments.size()); }

const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment)
{
    return ctx->segments.at(size_t(i_segment)).text.c_str();
}

int64_t whisper_full_get_segment_t0(whisper_context* ctx, int i_segment) { return ctx->segments.at(size_t(i_segment)).t0; }

int64_t whisper_full_get_segment_t1(whisper_context* ctx, int i_segment) { return ctx->segments.at(size_t(i_segment)).t1; }

TokenData whisper_full_get_token_data(whisper_context* ctx, int i_segment, int i_token)
{
    const whisper_context::Segment& segment = ctx->segments.at(size_t(i_segment));
    TokenData token{};
    Put<int32_t>(&token, Layout::TokenData::id, 1000 + i_token);
    Put<int64_t>(&token, Layout::TokenData::t0, segment.t0);
    Put<int64_t>(&token, Layout::TokenData::t1, segment.t1);
    Put<int64_t>(&token, Layout::TokenData::t_dtw, segment.tDtw);
    return token;
}

int whisper_lang_max_id(void) { return int(sizeof kLanguages / sizeof kLanguages[0]) - 1; }

const char* whisper_lang_str(int id) { return id >= 0 && id <= whisper_lang_max_id() ? kLanguages[id].code : nullptr; }

const char* whisper_lang_str_full(int id)
{
    return id >= 0 && id <= whisper_lang_max_id() ? kLanguages[id].name : nullptr;
}

void whisper_log_set(ggml_log_callback log_callback, void* user_data)
{
    logUserData = user_data;
    logCallback = log_callback;
}

} // extern "C"
