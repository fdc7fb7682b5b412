/*
 * Gives the compiler the C types and prototypes needed to call whisper.cpp through function
 * pointers, then proves at compile time that the types match the library's memory layout. A caller
 * takes default parameters, changes some fields, creates a context from a model file and passes
 * samples to whisper_full. The results stay in the context and are read by segment and token index
 * until whisper_free. The static_asserts at the end compare sizes, alignments and offsets with
 * WhisperLayout.h, so a field that is moved, added or resized here stops the build.
 */
#pragma once
// The part of whisper.cpp's C interface that Peltrane calls, declared here
// because no Debian package ships the library or its header. The layouts are
// those of whisper.cpp 1.8.1 to 1.9.3 (x86-64 System V): the context and full
// parameters travel by value and token data comes back by value, so a library
// with another layout would read and write past our structures.
// WhisperLibrary checks the version before it hands out any function, and the
// end of this file pins every structure to the release's layout as
// WhisperLayout.h records it.
//
// The prototypes are never linked against: the program takes the functions'
// types from them (decltype) and their addresses from dlsym. They follow the
// release's header, parameter for parameter.

#include <cstddef>
#include <cstdint>

extern "C" {

// Both stay incomplete: the program can hold and pass pointers to them but can't create, copy or
// look inside one.
struct whisper_context;
struct whisper_state;

typedef int32_t whisper_token;

// ggml's log levels as whisper.cpp passes them to the log callback.
enum ggml_log_level {
    GGML_LOG_LEVEL_NONE = 0,
    GGML_LOG_LEVEL_DEBUG = 1,
    GGML_LOG_LEVEL_INFO = 2,
    GGML_LOG_LEVEL_WARN = 3,
    GGML_LOG_LEVEL_ERROR = 4,
    GGML_LOG_LEVEL_CONT = 5, // continues the previous call's line
};
// The user_data argument is the pointer that was registered together with the callback; C
// callbacks have no other way to reach an object.
typedef void (*ggml_log_callback)(enum ggml_log_level level, const char* text, void* user_data);
// Returning true aborts the computation, the opposite sense of whisper_encoder_begin_callback,
// where false does.
typedef bool (*ggml_abort_callback)(void* data);

// The values come from position alone, from 0 for WHISPER_AHEADS_NONE to 14 for
// WHISPER_AHEADS_LARGE_V3_TURBO. An entry inserted or moved would change the number the library
// receives for those after it, and the offset checks below would not notice.
enum whisper_alignment_heads_preset {
    WHISPER_AHEADS_NONE,
    WHISPER_AHEADS_N_TOP_MOST,
    WHISPER_AHEADS_CUSTOM,
    WHISPER_AHEADS_TINY_EN,
    WHISPER_AHEADS_TINY,
    WHISPER_AHEADS_BASE_EN,
    WHISPER_AHEADS_BASE,
    WHISPER_AHEADS_SMALL_EN,
    WHISPER_AHEADS_SMALL,
    WHISPER_AHEADS_MEDIUM_EN,
    WHISPER_AHEADS_MEDIUM,
    WHISPER_AHEADS_LARGE_V1,
    WHISPER_AHEADS_LARGE_V2,
    WHISPER_AHEADS_LARGE_V3,
    WHISPER_AHEADS_LARGE_V3_TURBO,
};

struct whisper_ahead {
    int n_text_layer;
    int n_head;
};

// Describes an array without owning it: n_heads entries start at heads, and the array must stay
// alive while the library reads it.
struct whisper_aheads {
    size_t n_heads;
    const whisper_ahead* heads;
};

struct whisper_context_params {
    bool use_gpu;
    bool flash_attn;
    int gpu_device;
    bool dtw_token_timestamps;
    // Selects where the alignment heads come from: WHISPER_AHEADS_N_TOP_MOST uses dtw_n_top,
    // WHISPER_AHEADS_CUSTOM uses dtw_aheads, and the model presets need neither. It matters only
    // with dtw_token_timestamps on.
    enum whisper_alignment_heads_preset dtw_aheads_preset;
    int dtw_n_top;
    struct whisper_aheads dtw_aheads;
    size_t dtw_mem_size;
};

// Times are in units of 10 ms; t_dtw is negative when DTW found none.
struct whisper_token_data {
    whisper_token id;
    // The timestamp token the decoder rated best at this position, kept beside id, the token it
    // actually chose; pt and ptsum belong to the timestamp side, p and plog to id.
    whisper_token tid;
    float p;
    float plog;
    float pt;
    float ptsum;
    // Filled in only when token_timestamps was on for the run. A value of 150 means 1.5 seconds.
    int64_t t0;
    int64_t t1;
    int64_t t_dtw;
    // Ends at byte 52, but the int64_t members force 8-byte alignment, so the structure takes 56
    // bytes. The library writes a returned value into the caller's storage, which must therefore
    // have the full size.
    float vlen;
};

// Held by value inside whisper_full_params, so a change of size here also changes the size of that
// structure.
struct whisper_vad_params {
    float threshold;
    int min_speech_duration_ms;
    int min_silence_duration_ms;
    // In seconds, unlike the neighbouring durations in milliseconds: half a minute is 30.0 here,
    // not 30000.
    float max_speech_duration_s;
    int speech_pad_ms;
    float samples_overlap;
};

// Decides which of the groups greedy and beam_search in whisper_full_params applies.
enum whisper_sampling_strategy {
    WHISPER_SAMPLING_GREEDY,
    WHISPER_SAMPLING_BEAM_SEARCH,
};

struct whisper_grammar_element;

// Called during whisper_full when segments are added. The new ones are the last n_new: with 5
// segments in total and n_new of 2, they have indexes 3 and 4.
typedef void (*whisper_new_segment_callback)(whisper_context* ctx, whisper_state* state, int n_new,
                                             void* user_data);
// The progress value is a percentage.
typedef void (*whisper_progress_callback)(whisper_context* ctx, whisper_state* state, int progress,
                                          void* user_data);
// Returning false aborts the inference before the next encoder pass.
typedef bool (*whisper_encoder_begin_callback)(whisper_context* ctx, whisper_state* state, void* user_data);
// Has no return value: the callback acts by changing logits in place before the next token is
// chosen.
typedef void (*whisper_logits_filter_callback)(whisper_context* ctx, whisper_state* state,
                                               const whisper_token_data* tokens, int n_tokens, float* logits,
                                               void* user_data);

// The order and types of these fields are a binary contract, since the whole structure is copied
// to the library on each call. Start from whisper_full_default_params and overwrite single fields,
// so that the rest keep usable values. The copy holds the pointers, not what they point to, so
// strings, arrays and user data must live until whisper_full returns.
struct whisper_full_params {
    enum whisper_sampling_strategy strategy;

    int n_threads;
    int n_max_text_ctx;
    // Together with duration_ms this picks the part of the audio to process. A duration of 0 means
    // up to the end, so 5000 and 0 skip the first five seconds only.
    int offset_ms;
    int duration_ms;

    // These eight flags fill bytes 20 to 27 without a gap.
    bool translate;
    bool no_context;
    bool no_timestamps;
    bool single_segment;
    bool print_special;
    bool print_progress;
    bool print_realtime;
    bool print_timestamps;

    // Also a condition for max_len, because a long segment is split using the times of its tokens.
    bool token_timestamps;
    float thold_pt;
    float thold_ptsum;
    int max_len; // in characters; 1 with split_on_word gives one word a segment
    bool split_on_word;
    // The limit for one segment; 0 sets none.
    int max_tokens;

    bool debug_mode;
    int audio_ctx;

    bool tdrz_enable;

    const char* suppress_regex;

    // Used only if prompt_tokens is null; otherwise the ready-made tokens take its place.
    const char* initial_prompt;
    bool carry_initial_prompt;
    const whisper_token* prompt_tokens;
    int prompt_n_tokens;

    const char* language; // "auto" (or null or "") detects the language
    // Makes whisper_full return right after the detection, without transcribing. To detect and
    // then transcribe, leave this false and set language to "auto".
    bool detect_language;

    bool suppress_blank;
    bool suppress_nst;

    float temperature;
    float max_initial_ts;
    float length_penalty;

    // The step for retries when a decoding misses the thresholds below. From a temperature of 0.0
    // with a step of 0.2 there are up to six tries, the last at 1.0; a step of 0 allows one try.
    float temperature_inc;
    float entropy_thold;
    float logprob_thold;
    float no_speech_thold;

    // This group and the next lie one after the other, not in a union, so both take up space
    // whichever strategy is chosen.
    struct {
        int best_of;
    } greedy;

    struct {
        int beam_size;
        float patience;
    } beam_search;

    // Each callback is followed by the pointer handed back to it as user_data. A null callback is
    // skipped.
    whisper_new_segment_callback new_segment_callback;
    void* new_segment_callback_user_data;

    whisper_progress_callback progress_callback;
    void* progress_callback_user_data;

    whisper_encoder_begin_callback encoder_begin_callback;
    void* encoder_begin_callback_user_data;

    ggml_abort_callback abort_callback;
    void* abort_callback_user_data;

    whisper_logits_filter_callback logits_filter_callback;
    void* logits_filter_callback_user_data;

    // An array of n_grammar_rules pointers, each to the elements of one rule; i_start_rule is the
    // index of the rule to begin with.
    const whisper_grammar_element** grammar_rules;
    size_t n_grammar_rules;
    size_t i_start_rule;
    float grammar_penalty;

    // When true, speech detection runs first with the model at vad_model_path, and only the speech
    // found is transcribed.
    bool vad;
    const char* vad_model_path;
    whisper_vad_params vad_params;
};

// Exchanges no structure, so it can be called before the library's layout is known to match.
const char* whisper_version(void);
whisper_context_params whisper_context_default_params(void);
// Returns null when the model can't be loaded. A context it returns must be released with
// whisper_free.
whisper_context* whisper_init_from_file_with_params(const char* path_model, whisper_context_params params);
void whisper_free(whisper_context* ctx);
whisper_full_params whisper_full_default_params(enum whisper_sampling_strategy strategy);
whisper_vad_params whisper_vad_default_params(void);
// Expects mono float samples at 16 kHz, so 30 seconds are 480000 samples. Returns 0 on success,
// and replaces the context's earlier results.
int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples);
int whisper_full_n_segments(whisper_context* ctx);
// The text belongs to the context: copy it before the next whisper_full or whisper_free on that
// context.
const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment);
int64_t whisper_full_get_segment_t0(whisper_context* ctx, int i_segment);
int64_t whisper_full_get_segment_t1(whisper_context* ctx, int i_segment);
whisper_token_data whisper_full_get_token_data(whisper_context* ctx, int i_segment, int i_token);
// The largest valid id, not a count, so a loop over the languages must include it.
int whisper_lang_max_id(void);
const char* whisper_lang_str(int id);
const char* whisper_lang_str_full(int id);
// Sets one hook for the whole library, not for a context. Passing a null callback brings back the
// default output.
void whisper_log_set(ggml_log_callback log_callback, void* user_data);

} // extern "C"

#include "Platform/Whisper/WhisperLayout.h"

// Every structure exchanged with the library, field by field where the library has it.
#define PN_WHISPER_AT(type, table, field, place)                                                                  \
    static_assert(offsetof(type, field) == PN::WhisperLayout::table::place,                                    \
                  #type "." #field " is not where whisper.cpp 1.8.1-1.9.3 has it")
// For the usual case where the member and its table entry share a name. A nested member such as
// greedy.best_of is no identifier, so it needs PN_WHISPER_AT with the two names given apart.
#define PN_WHISPER_FIELD(type, table, field) PN_WHISPER_AT(type, table, field, field)
#define PN_WHISPER_SIZE(type, table)                                                                            \
    static_assert(sizeof(type) == PN::WhisperLayout::table::kSize &&                                           \
                      alignof(type) == PN::WhisperLayout::table::kAlign,                                       \
                  #type " does not have whisper.cpp 1.8.1-1.9.3's size and alignment")

// The size check catches what offsets can't, such as a member added after the last one or changed
// padding at the end.
PN_WHISPER_SIZE(whisper_ahead, Ahead);
PN_WHISPER_FIELD(whisper_ahead, Ahead, n_text_layer);
PN_WHISPER_FIELD(whisper_ahead, Ahead, n_head);

PN_WHISPER_SIZE(whisper_aheads, Aheads);
PN_WHISPER_FIELD(whisper_aheads, Aheads, n_heads);
PN_WHISPER_FIELD(whisper_aheads, Aheads, heads);

PN_WHISPER_SIZE(whisper_context_params, ContextParams);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, use_gpu);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, flash_attn);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, gpu_device);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, dtw_token_timestamps);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, dtw_aheads_preset);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, dtw_n_top);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, dtw_aheads);
PN_WHISPER_FIELD(whisper_context_params, ContextParams, dtw_mem_size);

PN_WHISPER_SIZE(whisper_token_data, TokenData);
PN_WHISPER_FIELD(whisper_token_data, TokenData, id);
PN_WHISPER_FIELD(whisper_token_data, TokenData, tid);
PN_WHISPER_FIELD(whisper_token_data, TokenData, p);
PN_WHISPER_FIELD(whisper_token_data, TokenData, plog);
PN_WHISPER_FIELD(whisper_token_data, TokenData, pt);
PN_WHISPER_FIELD(whisper_token_data, TokenData, ptsum);
PN_WHISPER_FIELD(whisper_token_data, TokenData, t0);
PN_WHISPER_FIELD(whisper_token_data, TokenData, t1);
PN_WHISPER_FIELD(whisper_token_data, TokenData, t_dtw);
PN_WHISPER_FIELD(whisper_token_data, TokenData, vlen);

PN_WHISPER_SIZE(whisper_vad_params, VadParams);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, threshold);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, min_speech_duration_ms);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, min_silence_duration_ms);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, max_speech_duration_s);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, speech_pad_ms);
PN_WHISPER_FIELD(whisper_vad_params, VadParams, samples_overlap);

// The last member starts at 280 and takes 24 bytes, which gives the expected size of 304.
PN_WHISPER_SIZE(whisper_full_params, FullParams);
PN_WHISPER_FIELD(whisper_full_params, FullParams, strategy);
PN_WHISPER_FIELD(whisper_full_params, FullParams, n_threads);
PN_WHISPER_FIELD(whisper_full_params, FullParams, n_max_text_ctx);
PN_WHISPER_FIELD(whisper_full_params, FullParams, offset_ms);
PN_WHISPER_FIELD(whisper_full_params, FullParams, duration_ms);
PN_WHISPER_FIELD(whisper_full_params, FullParams, translate);
PN_WHISPER_FIELD(whisper_full_params, FullParams, no_context);
PN_WHISPER_FIELD(whisper_full_params, FullParams, no_timestamps);
PN_WHISPER_FIELD(whisper_full_params, FullParams, single_segment);
PN_WHISPER_FIELD(whisper_full_params, FullParams, print_special);
PN_WHISPER_FIELD(whisper_full_params, FullParams, print_progress);
PN_WHISPER_FIELD(whisper_full_params, FullParams, print_realtime);
PN_WHISPER_FIELD(whisper_full_params, FullParams, print_timestamps);
PN_WHISPER_FIELD(whisper_full_params, FullParams, token_timestamps);
PN_WHISPER_FIELD(whisper_full_params, FullParams, thold_pt);
PN_WHISPER_FIELD(whisper_full_params, FullParams, thold_ptsum);
PN_WHISPER_FIELD(whisper_full_params, FullParams, max_len);
PN_WHISPER_FIELD(whisper_full_params, FullParams, split_on_word);
PN_WHISPER_FIELD(whisper_full_params, FullParams, max_tokens);
PN_WHISPER_FIELD(whisper_full_params, FullParams, debug_mode);
PN_WHISPER_FIELD(whisper_full_params, FullParams, audio_ctx);
PN_WHISPER_FIELD(whisper_full_params, FullParams, tdrz_enable);
PN_WHISPER_FIELD(whisper_full_params, FullParams, suppress_regex);
PN_WHISPER_FIELD(whisper_full_params, FullParams, initial_prompt);
PN_WHISPER_FIELD(whisper_full_params, FullParams, carry_initial_prompt);
PN_WHISPER_FIELD(whisper_full_params, FullParams, prompt_tokens);
PN_WHISPER_FIELD(whisper_full_params, FullParams, prompt_n_tokens);
PN_WHISPER_FIELD(whisper_full_params, FullParams, language);
PN_WHISPER_FIELD(whisper_full_params, FullParams, detect_language);
PN_WHISPER_FIELD(whisper_full_params, FullParams, suppress_blank);
PN_WHISPER_FIELD(whisper_full_params, FullParams, suppress_nst);
PN_WHISPER_FIELD(whisper_full_params, FullParams, temperature);
PN_WHISPER_FIELD(whisper_full_params, FullParams, max_initial_ts);
PN_WHISPER_FIELD(whisper_full_params, FullParams, length_penalty);
PN_WHISPER_FIELD(whisper_full_params, FullParams, temperature_inc);
PN_WHISPER_FIELD(whisper_full_params, FullParams, entropy_thold);
PN_WHISPER_FIELD(whisper_full_params, FullParams, logprob_thold);
PN_WHISPER_FIELD(whisper_full_params, FullParams, no_speech_thold);
PN_WHISPER_AT(whisper_full_params, FullParams, greedy.best_of, greedy_best_of);
PN_WHISPER_AT(whisper_full_params, FullParams, beam_search.beam_size, beam_search_beam_size);
PN_WHISPER_AT(whisper_full_params, FullParams, beam_search.patience, beam_search_patience);
PN_WHISPER_FIELD(whisper_full_params, FullParams, new_segment_callback);
PN_WHISPER_FIELD(whisper_full_params, FullParams, new_segment_callback_user_data);
PN_WHISPER_FIELD(whisper_full_params, FullParams, progress_callback);
PN_WHISPER_FIELD(whisper_full_params, FullParams, progress_callback_user_data);
PN_WHISPER_FIELD(whisper_full_params, FullParams, encoder_begin_callback);
PN_WHISPER_FIELD(whisper_full_params, FullParams, encoder_begin_callback_user_data);
PN_WHISPER_FIELD(whisper_full_params, FullParams, abort_callback);
PN_WHISPER_FIELD(whisper_full_params, FullParams, abort_callback_user_data);
PN_WHISPER_FIELD(whisper_full_params, FullParams, logits_filter_callback);
PN_WHISPER_FIELD(whisper_full_params, FullParams, logits_filter_callback_user_data);
PN_WHISPER_FIELD(whisper_full_params, FullParams, grammar_rules);
PN_WHISPER_FIELD(whisper_full_params, FullParams, n_grammar_rules);
PN_WHISPER_FIELD(whisper_full_params, FullParams, i_start_rule);
PN_WHISPER_FIELD(whisper_full_params, FullParams, grammar_penalty);
PN_WHISPER_FIELD(whisper_full_params, FullParams, vad);
PN_WHISPER_FIELD(whisper_full_params, FullParams, vad_model_path);
PN_WHISPER_FIELD(whisper_full_params, FullParams, vad_params);
// Offsets say nothing about an enum's values, so the size and both constants are compared here.
static_assert(sizeof(whisper_sampling_strategy) == 4 && WHISPER_SAMPLING_GREEDY == PN::WhisperLayout::kSamplingGreedy &&
                  WHISPER_SAMPLING_BEAM_SEARCH == PN::WhisperLayout::kSamplingBeamSearch,
              "whisper_sampling_strategy differs from whisper.cpp's");

#undef PN_WHISPER_SIZE
#undef PN_WHISPER_FIELD
#undef PN_WHISPER_AT

