#pragma once
// Where whisper.cpp keeps the fields of the structures Peltrane exchanges with
// it: each structure's size and alignment and every field's offset, in bytes,
// on x86-64 (System V), as the library's public header (include/whisper.h)
// lays them out in releases 1.8.1 to 1.9.3, the versions WhisperLibrary
// accepts. The layouts are the same in every release of that range (measured
// on the headers of 1.8.1, 1.8.5 and 1.9.3, the three forms the header took).
//
// The table is the one statement of those facts: WhisperAPI.h pins its
// declarations to it with static_asserts, and the tests' stand-in library
// reads and writes the structures at these offsets as raw bytes, never through
// WhisperAPI.h, so a declaration that strays from the library fails the build
// or a test instead of passing with both sides wrong alike.
//
// Field names are the header's; a nested anonymous structure's field is
// named <outer>_<inner>.

#include <cstddef>

namespace PN::WhisperLayout {

struct Ahead {
    static constexpr size_t kSize = 8, kAlign = 4;
    static constexpr size_t n_text_layer = 0, n_head = 4;
};

struct Aheads {
    static constexpr size_t kSize = 16, kAlign = 8;
    static constexpr size_t n_heads = 0, heads = 8;
};

// Passed by value to whisper_init_from_file_with_params.
struct ContextParams {
    static constexpr size_t kSize = 48, kAlign = 8;
    static constexpr size_t use_gpu = 0, flash_attn = 1, gpu_device = 4, dtw_token_timestamps = 8,
                            dtw_aheads_preset = 12, dtw_n_top = 16, dtw_aheads = 24, dtw_mem_size = 40;
};

// Returned by value from whisper_full_get_token_data; times in 10 ms units.
struct TokenData {
    static constexpr size_t kSize = 56, kAlign = 8;
    static constexpr size_t id = 0, tid = 4, p = 8, plog = 12, pt = 16, ptsum = 20, t0 = 24, t1 = 32, t_dtw = 40,
                            vlen = 48;
};

struct VadParams {
    static constexpr size_t kSize = 24, kAlign = 4;
    static constexpr size_t threshold = 0, min_speech_duration_ms = 4, min_silence_duration_ms = 8,
                            max_speech_duration_s = 12, speech_pad_ms = 16, samples_overlap = 20;
};

// Passed by value to whisper_full. No release of the range has a
// detected-language callback: the progress callback follows the new-segment
// callback's user data directly.
struct FullParams {
    static constexpr size_t kSize = 304, kAlign = 8;
    static constexpr size_t strategy = 0, n_threads = 4, n_max_text_ctx = 8, offset_ms = 12, duration_ms = 16,
                            translate = 20, no_context = 21, no_timestamps = 22, single_segment = 23,
                            print_special = 24, print_progress = 25, print_realtime = 26, print_timestamps = 27,
                            token_timestamps = 28, thold_pt = 32, thold_ptsum = 36, max_len = 40,
                            split_on_word = 44, max_tokens = 48, debug_mode = 52, audio_ctx = 56, tdrz_enable = 60,
                            suppress_regex = 64, initial_prompt = 72, carry_initial_prompt = 80, prompt_tokens = 88,
                            prompt_n_tokens = 96, language = 104, detect_language = 112, suppress_blank = 113,
                            suppress_nst = 114, temperature = 116, max_initial_ts = 120, length_penalty = 124,
                            temperature_inc = 128, entropy_thold = 132, logprob_thold = 136, no_speech_thold = 140,
                            greedy_best_of = 144, beam_search_beam_size = 148, beam_search_patience = 152,
                            new_segment_callback = 160, new_segment_callback_user_data = 168,
                            progress_callback = 176, progress_callback_user_data = 184,
                            encoder_begin_callback = 192, encoder_begin_callback_user_data = 200,
                            abort_callback = 208, abort_callback_user_data = 216, logits_filter_callback = 224,
                            logits_filter_callback_user_data = 232, grammar_rules = 240, n_grammar_rules = 248,
                            i_start_rule = 256, grammar_penalty = 264, vad = 268, vad_model_path = 272,
                            vad_params = 280;
};

// The sampling strategies' values (an enum of int size).
constexpr int kSamplingGreedy = 0, kSamplingBeamSearch = 1;

} // namespace PN::WhisperLayout
