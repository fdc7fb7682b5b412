/*
 * Declares the types and functions through which speech audio becomes text, with compile-time
 * checks on their memory layout. Work runs along three paths: an offline recogniser decodes a
 * whole utterance at once, an online one decodes step by step while audio still arrives, and a
 * voice activity detector cuts audio into speech segments. On each path a filled configuration
 * creates a long-lived object, samples go in, and a result or segment comes out by pointer and
 * goes back through its own destroy function. The checks stop the build when a checked field moves
 * or a configuration's size changes.
 */
#pragma once
// The part of sherpa-onnx's C interface that Peltrane calls, declared here
// because no Debian package ships the library, its header or ONNX Runtime.
// The configuration structures are handed to the library by address and it
// reads every field of its own version's layout, so these must be that
// layout exactly (x86-64 System V, the sherpa-onnx versions that
// SherpaLibrary accepts); SherpaLibrary checks the version before it hands
// out any function. Peltrane zero-fills each structure and sets only the
// fields it needs: the library reads zero as "use the default".
//
// Results and speech segments are made by the library and only read here, so
// those are declared only as far as Peltrane reads them.
//
// The end of this file pins every structure to the release's layout as
// SherpaLayout.h records it.
//
// The prototypes are never linked against: the program takes the functions'
// types from them (decltype) and their addresses from dlsym. They follow the
// release's header, parameter for parameter.

#include <cstdint>

extern "C" {

// The five handles stay incomplete types: the program can pass their pointers around but cannot
// copy, measure or build one, so they come from the create functions and end in the matching
// destroy functions.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
struct SherpaOnnxVoiceActivityDetector;
// Online handles are types of their own, so an offline stream given to an online function is a
// compile error and not a crash inside the library.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

// Two 4-byte integers, 8 bytes. It opens both recogniser configurations, which puts model_config
// at offset 8 in each.
struct SherpaOnnxFeatureConfig {
    // The rate in Hz that the model expects; the rate of the samples themselves is given
    // separately with each accept call.
    int32_t sample_rate;
    int32_t feature_dim;
};

// A transducer is split over three model files: the encoder turns audio into frames, the decoder
// follows the tokens so far, and the joiner combines the two to score the next token. Three
// pointers, 24 bytes.
struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// Single-path model configurations Peltrane never fills; they only hold
// their place in the layout.
struct SherpaOnnxOfflineSinglePathConfig {
    // One 8-byte pointer, so a single type serves each model family configured by nothing but a
    // path, in the offline and the online configuration alike.
    const char* model;
};

// Four pointers take 32 bytes and three integers 12 more; the size is then rounded up from 44 to
// 48, because the pointers demand 8-byte alignment.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    // Whisper knows two tasks: transcribe keeps the spoken language, translate gives English text.
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

// Two pointers and one integer make 20 bytes, rounded up to 24.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    // Nonzero asks for inverse text normalisation, which writes spoken forms such as numbers the
    // way they are usually written.
    int32_t use_itn;
};

// Five pointers, 40 bytes, no padding. Dropping one would pull fire_red_asr in the model
// configuration from offset 216 to 208, and each member after it 8 bytes forward too.
struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

// Two pointers, 16 bytes; the same shape as the online pair, and both are checked against one
// table.
struct SherpaOnnxOfflineEncoderDecoderConfig {
    const char* encoder;
    const char* decoder;
};

// Four pointers and one integer: 36 bytes, rounded up to 40.
struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

// Pointers and 4-byte fields alternate here, so order matters more than usual. Six pointers fill
// 48 bytes, four 4-byte fields sit at 48 to 63, language is at 64 and itn at 72; a 4-byte gap then
// puts hotwords at 80 and the size at 88.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    // float and int32_t are both 4 bytes wide, so the offset checks cannot tell them apart; the
    // type has to be copied from the library's header with care.
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

// Resembles the structure above but is not interchangeable with it: five 4-byte fields follow four
// pointers, at 32 to 51, and a gap puts hotwords at 56. The size is 64.
struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

// Three pointers and two integers fill 32 bytes exactly, without padding.
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

// The model families lie side by side and not in a union, so unused ones still take up room: 504
// bytes in all. An error in the size of one nested structure shifts each member behind it.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineSinglePathConfig paraformer;
    SherpaOnnxOfflineSinglePathConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineSinglePathConfig tdnn;
    // Offset 96: 24 bytes of transducer, 16 for two single paths, 48 for whisper and 8 for tdnn
    // come before it.
    const char* tokens;
    // This and debug share one 8-byte slot, at 104 and 108, so provider follows at 112 without a
    // gap. The online configuration separates the two.
    int32_t num_threads;
    int32_t debug;
    // Names the backend that runs the model, such as cpu or cuda.
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    // Offset 152. From here on the nested structures follow one another without gaps, as the size
    // of each is a multiple of 8.
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineEncoderDecoderConfig fire_red_asr;
    SherpaOnnxOfflineSinglePathConfig dolphin;
    SherpaOnnxOfflineSinglePathConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineSinglePathConfig wenet_ctc;
    SherpaOnnxOfflineSinglePathConfig omnilingual;
    SherpaOnnxOfflineSinglePathConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineSinglePathConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    // Starts at 472 and its 32 bytes end the structure at 504.
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// A pointer and a float make 12 bytes, rounded up to 16.
struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// Stands by value, not by pointer, at the end of both recogniser configurations, so its 24 bytes
// count towards their sizes.
struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// What the offline create function reads. The strings it points to belong to the caller and must
// stay valid at least until that call returns.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    // Offset 528, after 8 bytes of features, 504 of models and 16 of language model. The library
    // knows greedy_search and modified_beam_search by name.
    const char* decoding_method;
    // The number of hypotheses kept by modified_beam_search; greedy search follows a single one
    // and has no use for it.
    int32_t max_active_paths;
    const char* hotwords_file;
    // A lone float between pointers: it sits at 552, and 4 bytes of padding bring rule_fsts to
    // 560.
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    // Starts at 584, after padding behind blank_penalty, and ends the structure at 608.
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Made by the library; the fields up to tokens_arr are the ones read here.
struct SherpaOnnxOfflineRecognizerResult {
    // The strings and arrays of a result go away with it, so whatever is to be kept must be copied
    // before SherpaOnnxDestroyOfflineRecognizerResult.
    const char* text;
    float* timestamps; // null when the model gives no times
    int32_t count;     // tokens (and timestamps when there are any)
    // The token texts lie back to back, each with its own terminating NUL, so reading this as one
    // C string gives the first token alone. tokens_arr has a pointer to each, count of them.
    const char* tokens;
    const char* const* tokens_arr;
};

// The streaming (online) recogniser's configuration.
struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// The online version of the pair, kept as its own type to follow the library's header although the
// layout is the same.
struct SherpaOnnxOnlineEncoderDecoderConfig {
    const char* encoder;
    const char* decoder;
};

// Not a shortened copy of the offline model configuration: the order differs from paraformer
// onwards, which takes two paths here and one there. The size is 136.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineEncoderDecoderConfig paraformer;
    SherpaOnnxOfflineSinglePathConfig zipformer2_ctc;
    const char* tokens;
    // A single integer before a pointer: it sits at 56, and padding puts provider at 64. debug at
    // 72 leaves the same kind of gap before model_type at 80.
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // The token table itself, held in memory, as an alternative to the file path in tokens;
    // tokens_buf_size gives its length in bytes.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SherpaOnnxOfflineSinglePathConfig nemo_ctc;
    SherpaOnnxOfflineSinglePathConfig t_one_ctc;
};

// A pointer and an integer make 12 bytes, rounded up to 16.
struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

// What the online create function reads. Its model part is 136 bytes, so decoding_method is at 8 +
// 136 = 144, where the offline configuration has it at 528.
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    // The first of five 4-byte fields in a row, at 152 to 171; a 4-byte gap then puts
    // hotwords_file at 176.
    int32_t max_active_paths;
    int32_t enable_endpoint; // 0: the whole input is one utterance
    // The three rules matter only with enable_endpoint set, and any one of them ends an utterance.
    // This one takes silence in seconds even when nothing has been recognised yet.
    float rule1_min_trailing_silence;
    // Silence in seconds once some speech has been recognised, so it is normally shorter than the
    // first rule's.
    float rule2_min_trailing_silence;
    // Ends an utterance by its length in seconds, without waiting for silence.
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    // Held by value at 192, after the padding behind hotwords_score, and 16 bytes long, so
    // rule_fsts is at 208.
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    // Hotwords given from memory instead of through hotwords_file; the length goes into
    // hotwords_buf_size.
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    // Starts at 248 and ends the structure at 272.
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Made by the library; the fields up to count are the ones read here. Note
// that the order differs from the offline result's.
struct SherpaOnnxOnlineRecognizerResult {
    // The text of the utterance as decoded so far, not just what the latest step added, so a later
    // result replaces an earlier one.
    const char* text;
    const char* tokens;
    // Offset 16, where the offline result keeps count. Reading one kind of result through the
    // other's type would compile after a cast and take pointers for numbers.
    const char* const* tokens_arr;
    float* timestamps; // seconds from the stream's start; null when the model gives none
    int32_t count;
};

// One pointer and five 4-byte fields make 28 bytes, rounded up to 32. The same type describes both
// detector models below.
struct SherpaOnnxVadThresholdConfig {
    const char* model;
    // A speech probability between 0 and 1; raising it makes the detector count less of the audio
    // as speech.
    float threshold;
    float min_silence_duration; // seconds
    float min_speech_duration;  // seconds
    // The amount of audio the model judges at a time: 512 samples at 16,000 Hz, for example, are
    // 32 ms.
    int32_t window_size;        // samples
    float max_speech_duration;  // seconds
};

// The first detector model takes 32 bytes, the two integers share the slot at 32 to 39, provider
// is at 40 and debug at 48. Padding then puts ten_vad at 56, and the size is 88.
struct SherpaOnnxVadModelConfig {
    SherpaOnnxVadThresholdConfig silero_vad;
    int32_t sample_rate;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    SherpaOnnxVadThresholdConfig ten_vad;
};

// 24 bytes: start is followed by 4 bytes of padding so that samples is aligned at 8, and n at 16
// is padded at the end.
struct SherpaOnnxSpeechSegment {
    // Divided by the sample rate this gives the time in the input: 24,000 at 16,000 Hz is 1.5
    // seconds.
    int32_t start; // first sample, counted from the first sample accepted
    float* samples;
    // The number of floats at samples, so the segment ends just before sample start + n of the
    // input.
    int32_t n;
};

// Exchanges no structure, so it can be called before the layouts are known to agree.
const char* SherpaOnnxGetVersionStr(void);

// Loads the models, which makes it the costly step; one recogniser can serve many streams. A null
// result means that the configuration was not accepted.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
// A stream carries the audio and the result of one utterance, so each new utterance needs a new
// stream.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
// Takes mono samples as floats between -1 and 1. The whole utterance goes in with one call, before
// decoding.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate, const float* samples,
                                     int32_t n);
// Runs the recognition and returns when it is done; the text is then fetched from the stream.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
// Needs just the stream, unlike the online function. The caller owns the returned result and hands
// it back to the destroy function below.
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result);

// Takes the online configuration; both kinds are passed by address, so the parameter type is what
// keeps them from being mixed up.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);
// Can be called again and again as audio arrives; the samples are queued in the stream and
// decoding happens separately.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
// 1 when enough input is buffered for a decoding step.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
// Performs one step and must be called only while SherpaOnnxIsOnlineStreamReady says 1, so the two
// form a loop: as long as the stream is ready, decode.
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
// Each call makes a new result that has to be destroyed, including the intermediate ones fetched
// while audio is still coming in.
const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer* recognizer,
                                                                        const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result);
// Says that no more samples follow, so the last frames no longer wait for more audio. The decode
// loop must run once more afterwards, or the end of the text is lost.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);

// The second argument is the length of the detector's sample buffer: 30 seconds at 16,000 Hz hold
// 480,000 samples.
const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig* config,
                                                                             float buffer_size_in_seconds);
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* detector);
// Has no rate parameter, so the samples must already be at the configuration's sample_rate.
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* detector,
                                                   const float* samples, int32_t n);
// 1 when no speech segment is waiting.
int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* detector);
// Returns the oldest segment but leaves it in the queue. The caller destroys the returned object
// and also calls Pop; without Pop the same segment would come back for ever.
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* detector);
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* segment);
// Removes the oldest segment from the queue. It does not replace destroying what Front returned.
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* detector);
// Closes speech that is still open at the end of the input and queues it, so the queue has to be
// emptied once more afterwards.
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* detector);

} // extern "C"

#include "Platform/Sherpa/SherpaLayout.h"

#include <cstddef>

// Every structure exchanged with the library, field by field where the library has it.
#define PN_SHERPA_FIELD(type, table, field)                                                                     \
    static_assert(offsetof(type, field) == PN::SherpaLayout::table::field,                                     \
                  #type "." #field " is not where sherpa-onnx 1.13.1 has it")
// Checked besides the offsets because a field missing at the end moves no other one. A
// configuration shorter than the library's would let the library read past the end of the
// program's memory.
#define PN_SHERPA_SIZE(type, table)                                                                             \
    static_assert(sizeof(type) == PN::SherpaLayout::table::kSize, #type " does not have sherpa-onnx 1.13.1's size")
// Made by the library and declared only as far as Peltrane reads them.
#define PN_SHERPA_PREFIX(type, table)                                                                           \
    static_assert(sizeof(type) <= PN::SherpaLayout::table::kSize, #type " is larger than sherpa-onnx 1.13.1's")

// From here each structure has one size line and one line per field. A new field needs its own
// line, as a 4-byte field added in padding may leave the size unchanged.
PN_SHERPA_SIZE(SherpaOnnxFeatureConfig, FeatureConfig);
PN_SHERPA_FIELD(SherpaOnnxFeatureConfig, FeatureConfig, sample_rate);
PN_SHERPA_FIELD(SherpaOnnxFeatureConfig, FeatureConfig, feature_dim);

PN_SHERPA_SIZE(SherpaOnnxOfflineTransducerModelConfig, TransducerModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineTransducerModelConfig, TransducerModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineTransducerModelConfig, TransducerModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineTransducerModelConfig, TransducerModelConfig, joiner);

// Checked against the same table as the offline transducer, since the two have one layout; the
// encoder-decoder pairs share a table in the same way.
PN_SHERPA_SIZE(SherpaOnnxOnlineTransducerModelConfig, TransducerModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOnlineTransducerModelConfig, TransducerModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOnlineTransducerModelConfig, TransducerModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOnlineTransducerModelConfig, TransducerModelConfig, joiner);

// This one check covers each place where the single-path type stands in a larger structure.
PN_SHERPA_SIZE(SherpaOnnxOfflineSinglePathConfig, SinglePathConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineSinglePathConfig, SinglePathConfig, model);

PN_SHERPA_SIZE(SherpaOnnxOfflineEncoderDecoderConfig, EncoderDecoderConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineEncoderDecoderConfig, EncoderDecoderConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineEncoderDecoderConfig, EncoderDecoderConfig, decoder);

PN_SHERPA_SIZE(SherpaOnnxOnlineEncoderDecoderConfig, EncoderDecoderConfig);
PN_SHERPA_FIELD(SherpaOnnxOnlineEncoderDecoderConfig, EncoderDecoderConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOnlineEncoderDecoderConfig, EncoderDecoderConfig, decoder);

PN_SHERPA_SIZE(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, language);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, task);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, tail_paddings);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, enable_token_timestamps);
PN_SHERPA_FIELD(SherpaOnnxOfflineWhisperModelConfig, OfflineWhisperModelConfig, enable_segment_timestamps);

PN_SHERPA_SIZE(SherpaOnnxOfflineSenseVoiceModelConfig, OfflineSenseVoiceModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineSenseVoiceModelConfig, OfflineSenseVoiceModelConfig, model);
PN_SHERPA_FIELD(SherpaOnnxOfflineSenseVoiceModelConfig, OfflineSenseVoiceModelConfig, language);
PN_SHERPA_FIELD(SherpaOnnxOfflineSenseVoiceModelConfig, OfflineSenseVoiceModelConfig, use_itn);

PN_SHERPA_SIZE(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig, preprocessor);
PN_SHERPA_FIELD(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig, uncached_decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig, cached_decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineMoonshineModelConfig, OfflineMoonshineModelConfig, merged_decoder);

PN_SHERPA_SIZE(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig, src_lang);
PN_SHERPA_FIELD(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig, tgt_lang);
PN_SHERPA_FIELD(SherpaOnnxOfflineCanaryModelConfig, OfflineCanaryModelConfig, use_pnc);

// The gaps in this structure come from its field order, so these lines notice a swap of itn and
// hotwords, for example, although the size would be 88 either way.
PN_SHERPA_SIZE(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, encoder_adaptor);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, llm);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, embedding);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, tokenizer);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, system_prompt);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, user_prompt);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, max_new_tokens);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, temperature);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, top_p);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, seed);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, language);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, itn);
PN_SHERPA_FIELD(SherpaOnnxOfflineFunASRNanoModelConfig, OfflineFunASRNanoModelConfig, hotwords);

PN_SHERPA_SIZE(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, conv_frontend);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, tokenizer);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, max_total_len);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, max_new_tokens);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, temperature);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, top_p);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, seed);
PN_SHERPA_FIELD(SherpaOnnxOfflineQwen3ASRModelConfig, OfflineQwen3ASRModelConfig, hotwords);

PN_SHERPA_SIZE(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig, encoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig, decoder);
PN_SHERPA_FIELD(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig, language);
PN_SHERPA_FIELD(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig, use_punct);
PN_SHERPA_FIELD(SherpaOnnxOfflineCohereTranscribeModelConfig, OfflineCohereTranscribeModelConfig, use_itn);

// These offsets depend on the sizes of the nested structures. When many lines fail together, the
// first failing one, often in a nested structure above, shows the cause.
PN_SHERPA_SIZE(SherpaOnnxOfflineModelConfig, OfflineModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, transducer);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, paraformer);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, nemo_ctc);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, whisper);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, tdnn);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, tokens);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, num_threads);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, debug);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, provider);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, model_type);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, modeling_unit);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, bpe_vocab);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, telespeech_ctc);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, sense_voice);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, moonshine);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, fire_red_asr);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, dolphin);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, zipformer_ctc);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, canary);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, wenet_ctc);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, omnilingual);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, medasr);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, funasr_nano);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, fire_red_asr_ctc);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, qwen3_asr);
PN_SHERPA_FIELD(SherpaOnnxOfflineModelConfig, OfflineModelConfig, cohere_transcribe);

PN_SHERPA_SIZE(SherpaOnnxOfflineLMConfig, OfflineLMConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineLMConfig, OfflineLMConfig, model);
PN_SHERPA_FIELD(SherpaOnnxOfflineLMConfig, OfflineLMConfig, scale);

PN_SHERPA_SIZE(SherpaOnnxHomophoneReplacerConfig, HomophoneReplacerConfig);
PN_SHERPA_FIELD(SherpaOnnxHomophoneReplacerConfig, HomophoneReplacerConfig, dict_dir);
PN_SHERPA_FIELD(SherpaOnnxHomophoneReplacerConfig, HomophoneReplacerConfig, lexicon);
PN_SHERPA_FIELD(SherpaOnnxHomophoneReplacerConfig, HomophoneReplacerConfig, rule_fsts);

// Builds on the model configuration: any change in its 504 bytes shows up here from lm_config
// onwards.
PN_SHERPA_SIZE(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, feat_config);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, model_config);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, lm_config);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, decoding_method);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, max_active_paths);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, hotwords_file);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, hotwords_score);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, rule_fsts);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, rule_fars);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, blank_penalty);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerConfig, OfflineRecognizerConfig, hr);

// The library allocates results, so the declaration may be shorter than the real object but not
// longer, or a read could go past its end. The field lines still fix where each declared member
// lies.
PN_SHERPA_PREFIX(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult, text);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult, timestamps);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult, count);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult, tokens);
PN_SHERPA_FIELD(SherpaOnnxOfflineRecognizerResult, OfflineRecognizerResult, tokens_arr);

// Has a table of its own because its members follow another order than the offline ones.
PN_SHERPA_SIZE(SherpaOnnxOnlineModelConfig, OnlineModelConfig);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, transducer);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, paraformer);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, zipformer2_ctc);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, tokens);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, num_threads);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, provider);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, debug);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, model_type);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, modeling_unit);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, bpe_vocab);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, tokens_buf);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, tokens_buf_size);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, nemo_ctc);
PN_SHERPA_FIELD(SherpaOnnxOnlineModelConfig, OnlineModelConfig, t_one_ctc);

PN_SHERPA_SIZE(SherpaOnnxOnlineCtcFstDecoderConfig, OnlineCtcFstDecoderConfig);
PN_SHERPA_FIELD(SherpaOnnxOnlineCtcFstDecoderConfig, OnlineCtcFstDecoderConfig, graph);
PN_SHERPA_FIELD(SherpaOnnxOnlineCtcFstDecoderConfig, OnlineCtcFstDecoderConfig, max_active);

PN_SHERPA_SIZE(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, feat_config);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, model_config);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, decoding_method);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, max_active_paths);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, enable_endpoint);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, rule1_min_trailing_silence);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, rule2_min_trailing_silence);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, rule3_min_utterance_length);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, hotwords_file);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, hotwords_score);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, ctc_fst_decoder_config);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, rule_fsts);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, rule_fars);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, blank_penalty);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, hotwords_buf);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, hotwords_buf_size);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerConfig, OnlineRecognizerConfig, hr);

// The same prefix rule as for the offline result, but against another table, in which timestamps
// and count come last among the fields read.
PN_SHERPA_PREFIX(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult, text);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult, tokens);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult, tokens_arr);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult, timestamps);
PN_SHERPA_FIELD(SherpaOnnxOnlineRecognizerResult, OnlineRecognizerResult, count);

PN_SHERPA_SIZE(SherpaOnnxVadThresholdConfig, VadThresholdConfig);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, model);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, threshold);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, min_silence_duration);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, min_speech_duration);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, window_size);
PN_SHERPA_FIELD(SherpaOnnxVadThresholdConfig, VadThresholdConfig, max_speech_duration);

PN_SHERPA_SIZE(SherpaOnnxVadModelConfig, VadModelConfig);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, silero_vad);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, sample_rate);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, num_threads);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, provider);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, debug);
PN_SHERPA_FIELD(SherpaOnnxVadModelConfig, VadModelConfig, ten_vad);

// Also made by the library, yet declared in full, so its size must match exactly and not merely
// fit.
PN_SHERPA_SIZE(SherpaOnnxSpeechSegment, SpeechSegment);
PN_SHERPA_FIELD(SherpaOnnxSpeechSegment, SpeechSegment, start);
PN_SHERPA_FIELD(SherpaOnnxSpeechSegment, SpeechSegment, samples);
PN_SHERPA_FIELD(SherpaOnnxSpeechSegment, SpeechSegment, n);

#undef PN_SHERPA_PREFIX
#undef PN_SHERPA_SIZE
#undef PN_SHERPA_FIELD
