#pragma once
// Where sherpa-onnx keeps the fields of the structures Peltrane exchanges with
// it: each structure's size and every field's offset, in bytes, on x86-64
// (System V), as the library's public C header (sherpa-onnx/c-api/c-api.h)
// lays them out in release 1.13.1, the version SherpaLibrary accepts.
//
// The table is the one statement of those facts: SherpaAPI.h pins its
// declarations to it with static_asserts, and the tests' stand-in library
// reads and writes the structures at these offsets as raw bytes, never through
// SherpaAPI.h, so a declaration that strays from the library fails the build
// or a test instead of passing with both sides wrong alike.
//
// Field names are the header's. A nested structure's fields are given
// relative to it. The results are made by the library and read here only up
// to the fields named; kSize is still the library's whole size.

#include <cstddef>

namespace PN::SherpaLayout {

struct FeatureConfig {
    static constexpr size_t kSize = 8;
    static constexpr size_t sample_rate = 0, feature_dim = 4;
};

// The offline and online transducer configurations are laid out alike.
struct TransducerModelConfig {
    static constexpr size_t kSize = 24;
    static constexpr size_t encoder = 0, decoder = 8, joiner = 16;
};

// Every configuration that holds one model path (paraformer, NeMo CTC, TDNN,
// Dolphin, Zipformer CTC, WeNet CTC, omnilingual, MedASR, FireRedASR CTC and
// the online Zipformer2 CTC, NeMo CTC and T-one CTC).
struct SinglePathConfig {
    static constexpr size_t kSize = 8;
    static constexpr size_t model = 0;
};

// FireRedASR and the online paraformer.
struct EncoderDecoderConfig {
    static constexpr size_t kSize = 16;
    static constexpr size_t encoder = 0, decoder = 8;
};

struct OfflineWhisperModelConfig {
    static constexpr size_t kSize = 48;
    static constexpr size_t encoder = 0, decoder = 8, language = 16, task = 24, tail_paddings = 32,
                            enable_token_timestamps = 36, enable_segment_timestamps = 40;
};

struct OfflineSenseVoiceModelConfig {
    static constexpr size_t kSize = 24;
    static constexpr size_t model = 0, language = 8, use_itn = 16;
};

struct OfflineMoonshineModelConfig {
    static constexpr size_t kSize = 40;
    static constexpr size_t preprocessor = 0, encoder = 8, uncached_decoder = 16, cached_decoder = 24,
                            merged_decoder = 32;
};

struct OfflineCanaryModelConfig {
    static constexpr size_t kSize = 40;
    static constexpr size_t encoder = 0, decoder = 8, src_lang = 16, tgt_lang = 24, use_pnc = 32;
};

struct OfflineFunASRNanoModelConfig {
    static constexpr size_t kSize = 88;
    static constexpr size_t encoder_adaptor = 0, llm = 8, embedding = 16, tokenizer = 24, system_prompt = 32,
                            user_prompt = 40, max_new_tokens = 48, temperature = 52, top_p = 56, seed = 60,
                            language = 64, itn = 72, hotwords = 80;
};

struct OfflineQwen3ASRModelConfig {
    static constexpr size_t kSize = 64;
    static constexpr size_t conv_frontend = 0, encoder = 8, decoder = 16, tokenizer = 24, max_total_len = 32,
                            max_new_tokens = 36, temperature = 40, top_p = 44, seed = 48, hotwords = 56;
};

struct OfflineCohereTranscribeModelConfig {
    static constexpr size_t kSize = 32;
    static constexpr size_t encoder = 0, decoder = 8, language = 16, use_punct = 24, use_itn = 28;
};

struct OfflineModelConfig {
    static constexpr size_t kSize = 504;
    static constexpr size_t transducer = 0, paraformer = 24, nemo_ctc = 32, whisper = 40, tdnn = 88, tokens = 96,
                            num_threads = 104, debug = 108, provider = 112, model_type = 120, modeling_unit = 128,
                            bpe_vocab = 136, telespeech_ctc = 144, sense_voice = 152, moonshine = 176,
                            fire_red_asr = 216, dolphin = 232, zipformer_ctc = 240, canary = 248, wenet_ctc = 288,
                            omnilingual = 296, medasr = 304, funasr_nano = 312, fire_red_asr_ctc = 400,
                            qwen3_asr = 408, cohere_transcribe = 472;
};

struct OfflineLMConfig {
    static constexpr size_t kSize = 16;
    static constexpr size_t model = 0, scale = 8;
};

struct HomophoneReplacerConfig {
    static constexpr size_t kSize = 24;
    static constexpr size_t dict_dir = 0, lexicon = 8, rule_fsts = 16;
};

struct OfflineRecognizerConfig {
    static constexpr size_t kSize = 608;
    static constexpr size_t feat_config = 0, model_config = 8, lm_config = 512, decoding_method = 528,
                            max_active_paths = 536, hotwords_file = 544, hotwords_score = 552, rule_fsts = 560,
                            rule_fars = 568, blank_penalty = 576, hr = 584;
};

struct OfflineRecognizerResult {
    static constexpr size_t kSize = 128;
    static constexpr size_t text = 0, timestamps = 8, count = 16, tokens = 24, tokens_arr = 32;
};

struct OnlineModelConfig {
    static constexpr size_t kSize = 136;
    static constexpr size_t transducer = 0, paraformer = 24, zipformer2_ctc = 40, tokens = 48, num_threads = 56,
                            provider = 64, debug = 72, model_type = 80, modeling_unit = 88, bpe_vocab = 96,
                            tokens_buf = 104, tokens_buf_size = 112, nemo_ctc = 120, t_one_ctc = 128;
};

struct OnlineCtcFstDecoderConfig {
    static constexpr size_t kSize = 16;
    static constexpr size_t graph = 0, max_active = 8;
};

struct OnlineRecognizerConfig {
    static constexpr size_t kSize = 272;
    static constexpr size_t feat_config = 0, model_config = 8, decoding_method = 144, max_active_paths = 152,
                            enable_endpoint = 156, rule1_min_trailing_silence = 160,
                            rule2_min_trailing_silence = 164, rule3_min_utterance_length = 168,
                            hotwords_file = 176, hotwords_score = 184, ctc_fst_decoder_config = 192,
                            rule_fsts = 208, rule_fars = 216, blank_penalty = 224, hotwords_buf = 232,
                            hotwords_buf_size = 240, hr = 248;
};

// Note the order: not the offline result's.
struct OnlineRecognizerResult {
    static constexpr size_t kSize = 48;
    static constexpr size_t text = 0, tokens = 8, tokens_arr = 16, timestamps = 24, count = 32;
};

// The Silero and TEN voice-activity configurations are laid out alike.
struct VadThresholdConfig {
    static constexpr size_t kSize = 32;
    static constexpr size_t model = 0, threshold = 8, min_silence_duration = 12, min_speech_duration = 16,
                            window_size = 20, max_speech_duration = 24;
};

struct VadModelConfig {
    static constexpr size_t kSize = 88;
    static constexpr size_t silero_vad = 0, sample_rate = 32, num_threads = 36, provider = 40, debug = 48,
                            ten_vad = 56;
};

struct SpeechSegment {
    static constexpr size_t kSize = 24;
    static constexpr size_t start = 0, samples = 8, n = 16;
};

} // namespace PN::SherpaLayout
