// A stand-in for the sherpa-onnx C library, built by the tests and loaded by
// the program's own loader. It defines the functions of
// Platform/Sherpa/SherpaAPI.h against those very declarations, so a
// declaration that changes shape stops this file from compiling.
//
// Its behaviour is a script: the file that PN_SHERPA_STANDIN_SCRIPT names is
// read when a recogniser or detector is made, one step a line:
//   decode <time>:<token> ...   what the next decoding finds, in order; a token
//                               "NULL" is a null pointer
//   decode-untimed <token> ...  the same without timestamps
//   nostream <n>                the n-th stream made (from 1) cannot be made
//   segment <start> <count>     a speech segment the detector hands out once it
//                               has been given start + count samples, or when flushed
//   wait <path>                 decoding waits (at most 20 s) until the file exists
//   online <text>|<time>:<token> ...  what the online stream's result holds after
//                               the next decoding step (a growing text); the
//                               result stays the last one once the lines run out
// An online stream is ready for a decoding step whenever input arrived since the
// last one.
// Decodings beyond the "decode" lines find nothing. What it was given is
// appended to the file PN_SHERPA_STANDIN_RECORD names. A recogniser is made
// only when the encoder file exists and a detector only when its model file
// exists, as the library does.

#include "Platform/Sherpa/SherpaAPI.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

struct Decoding {
    bool timed = true;
    std::vector<float> times;
    std::vector<std::string> tokens;
    std::vector<bool> null;
};

struct Script {
    std::deque<Decoding> decodings;
    int failingStream = 0;
    std::string waitFor;
    struct Segment {
        int32_t start, count;
    };
    std::deque<Segment> segments;
    struct Online {
        std::string text;
        Decoding decoding;
    };
    std::deque<Online> online;
};

void Record(const std::string& line)
{
    if (const char* path = std::getenv("PN_SHERPA_STANDIN_RECORD")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

bool Exists(const char* path)
{
    struct stat status;
    return path && stat(path, &status) == 0;
}

Script ReadScript()
{
    Script script;
    const char* path = std::getenv("PN_SHERPA_STANDIN_SCRIPT");
    if (!path)
        return script;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "decode" || kind == "decode-untimed") {
            Decoding decoding;
            decoding.timed = kind == "decode";
            for (std::string word; words >> word;) {
                float time = 0;
                if (decoding.timed) {
                    const size_t colon = word.find(':');
                    time = std::stof(word.substr(0, colon));
                    word = word.substr(colon + 1);
                }
                decoding.times.push_back(time);
                decoding.null.push_back(word == "NULL");
                decoding.tokens.push_back(word == "NULL" ? "" : word);
            }
            script.decodings.push_back(decoding);
        } else if (kind == "nostream") {
            words >> script.failingStream;
        } else if (kind == "segment") {
            Script::Segment segment{};
            words >> segment.start >> segment.count;
            script.segments.push_back(segment);
        } else if (kind == "online") {
            std::string rest;
            std::getline(words, rest);
            const size_t bar = rest.find('|');
            Script::Online step;
            step.text = rest.substr(rest.find_first_not_of(' '), bar - rest.find_first_not_of(' '));
            std::istringstream tokens(bar == std::string::npos ? std::string() : rest.substr(bar + 1));
            for (std::string word; tokens >> word;) {
                const size_t colon = word.find(':');
                step.decoding.times.push_back(std::stof(word.substr(0, colon)));
                word = word.substr(colon + 1);
                step.decoding.null.push_back(word == "NULL");
                step.decoding.tokens.push_back(word == "NULL" ? "" : word);
            }
            script.online.push_back(step);
        } else if (kind == "wait") {
            words >> script.waitFor;
        }
    }
    return script;
}

std::string Text(const char* text) { return text ? text : "(null)"; }

} // namespace

struct SherpaOnnxOfflineRecognizer {
    Script script;
    int streamsMade = 0;
};

struct SherpaOnnxOfflineStream {
    SherpaOnnxOfflineRecognizer* recognizer;
    std::vector<float> samples;
    Decoding found;
};

struct SherpaOnnxVoiceActivityDetector {
    Script script;
    std::vector<float> samples;
    std::deque<Script::Segment> ready;
};

struct SherpaOnnxOnlineRecognizer {
    Script script;
    int streamsMade = 0;
};

struct SherpaOnnxOnlineStream {
    SherpaOnnxOnlineRecognizer* recognizer;
    bool fresh = false; // input arrived since the last decoding step
    bool finished = false;
    Script::Online found;
};

namespace {

struct OnlineResultStorage {
    SherpaOnnxOnlineRecognizerResult result{};
    std::string text;
    std::vector<float> times;
    std::vector<std::string> tokens;
    std::vector<const char*> pointers;
};

void WaitIfScripted(const Script& script)
{
    if (script.waitFor.empty())
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Exists(script.waitFor.c_str()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// What a result points into, freed with it.
struct ResultStorage {
    SherpaOnnxOfflineRecognizerResult result{};
    std::vector<float> times;
    std::vector<std::string> tokens;
    std::vector<const char*> pointers;
};

} // namespace

extern "C" {

const char* SherpaOnnxGetVersionStr(void)
{
    const char* version = std::getenv("PN_SHERPA_STANDIN_VERSION");
    return version ? version : "1.13.1";
}

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config)
{
    const SherpaOnnxOfflineModelConfig& model = config->model_config;
    std::ostringstream line;
    line << "recognizer rate=" << config->feat_config.sample_rate << " dim=" << config->feat_config.feature_dim
         << " encoder=" << Text(model.transducer.encoder) << " decoder=" << Text(model.transducer.decoder)
         << " joiner=" << Text(model.transducer.joiner) << " tokens=" << Text(model.tokens)
         << " threads=" << model.num_threads << " provider=" << Text(model.provider)
         << " type=" << Text(model.model_type) << " decoding=" << Text(config->decoding_method)
         << " paraformer=" << Text(model.paraformer.model) << " hotwords=" << Text(config->hotwords_file)
         << " lm=" << Text(config->lm_config.model) << " max_active_paths=" << config->max_active_paths
         << " rule_fars=" << Text(config->rule_fars) << " hr=" << Text(config->hr.rule_fsts);
    Record(line.str());
    if (!Exists(model.transducer.encoder))
        return nullptr;
    return new SherpaOnnxOfflineRecognizer{ReadScript()};
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer)
{
    Record("destroy recognizer");
    delete recognizer;
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer)
{
    auto* owner = const_cast<SherpaOnnxOfflineRecognizer*>(recognizer);
    if (++owner->streamsMade == owner->script.failingStream) {
        Record("stream refused");
        return nullptr;
    }
    return new SherpaOnnxOfflineStream{owner, {}, {}};
}

void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream) { delete stream; }

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate, const float* samples,
                                     int32_t n)
{
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += samples[i];
    std::ostringstream line;
    line << "accept rate=" << sample_rate << " samples=" << n << " sum=" << sum;
    Record(line.str());
    const_cast<SherpaOnnxOfflineStream*>(stream)->samples.assign(samples, samples + n);
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream)
{
    auto* owner = const_cast<SherpaOnnxOfflineRecognizer*>(recognizer);
    Record("decode");
    WaitIfScripted(owner->script);
    if (owner->script.decodings.empty())
        return;
    const_cast<SherpaOnnxOfflineStream*>(stream)->found = owner->script.decodings.front();
    owner->script.decodings.pop_front();
}

const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* stream)
{
    auto* storage = new ResultStorage;
    const Decoding& found = stream->found;
    storage->times = found.times;
    storage->tokens = found.tokens;
    for (size_t i = 0; i < storage->tokens.size(); ++i)
        storage->pointers.push_back(found.null[i] ? nullptr : storage->tokens[i].c_str());
    storage->result.text = "";
    storage->result.count = int32_t(storage->tokens.size());
    storage->result.timestamps = found.timed && !storage->times.empty() ? storage->times.data() : nullptr;
    storage->result.tokens_arr = storage->pointers.data();
    return &storage->result;
}

void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result)
{
    // The result is the first member of its storage.
    delete reinterpret_cast<const ResultStorage*>(result);
}

const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* config)
{
    const SherpaOnnxOnlineModelConfig& model = config->model_config;
    std::ostringstream line;
    line << "online recognizer rate=" << config->feat_config.sample_rate << " dim=" << config->feat_config.feature_dim
         << " encoder=" << Text(model.transducer.encoder) << " decoder=" << Text(model.transducer.decoder)
         << " joiner=" << Text(model.transducer.joiner) << " tokens=" << Text(model.tokens)
         << " threads=" << model.num_threads << " provider=" << Text(model.provider)
         << " type=" << Text(model.model_type) << " decoding=" << Text(config->decoding_method)
         << " endpoint=" << config->enable_endpoint << " hotwords=" << Text(config->hotwords_file)
         << " hr=" << Text(config->hr.lexicon);
    Record(line.str());
    if (!Exists(model.transducer.encoder))
        return nullptr;
    return new SherpaOnnxOnlineRecognizer{ReadScript()};
}

void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer)
{
    Record("destroy online recognizer");
    delete recognizer;
}

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer)
{
    auto* owner = const_cast<SherpaOnnxOnlineRecognizer*>(recognizer);
    if (++owner->streamsMade == owner->script.failingStream) {
        Record("stream refused");
        return nullptr;
    }
    return new SherpaOnnxOnlineStream{owner};
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream)
{
    Record("destroy online stream");
    delete stream;
}

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n)
{
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += samples[i];
    std::ostringstream line;
    line << "online accept rate=" << sample_rate << " samples=" << n << " sum=" << sum
         << (stream->finished ? " after the end" : "");
    Record(line.str());
    const_cast<SherpaOnnxOnlineStream*>(stream)->fresh = n > 0;
}

int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream* stream)
{
    return stream->fresh ? 1 : 0;
}

void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream)
{
    auto* owner = const_cast<SherpaOnnxOnlineRecognizer*>(recognizer);
    auto* self = const_cast<SherpaOnnxOnlineStream*>(stream);
    Record("online decode");
    WaitIfScripted(owner->script);
    self->fresh = false;
    if (owner->script.online.empty())
        return;
    self->found = owner->script.online.front();
    owner->script.online.pop_front();
}

const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer*,
                                                                        const SherpaOnnxOnlineStream* stream)
{
    auto* storage = new OnlineResultStorage;
    const Script::Online& found = stream->found;
    storage->text = found.text;
    storage->times = found.decoding.times;
    storage->tokens = found.decoding.tokens;
    for (size_t i = 0; i < storage->tokens.size(); ++i)
        storage->pointers.push_back(found.decoding.null[i] ? nullptr : storage->tokens[i].c_str());
    storage->result.text = storage->text.c_str();
    storage->result.count = int32_t(storage->tokens.size());
    storage->result.timestamps = storage->times.empty() ? nullptr : storage->times.data();
    storage->result.tokens_arr = storage->pointers.data();
    return &storage->result;
}

void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result)
{
    // The result is the first member of its storage.
    delete reinterpret_cast<const OnlineResultStorage*>(result);
}

void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream)
{
    Record("online input finished");
    const_cast<SherpaOnnxOnlineStream*>(stream)->finished = true;
}

const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig* config,
                                                                             float buffer_size_in_seconds)
{
    const SherpaOnnxVadThresholdConfig& silero = config->silero_vad;
    std::ostringstream line;
    line << "vad model=" << Text(silero.model) << " threshold=" << silero.threshold
         << " min_silence=" << silero.min_silence_duration << " min_speech=" << silero.min_speech_duration
         << " window=" << silero.window_size << " max_speech=" << silero.max_speech_duration
         << " rate=" << config->sample_rate << " threads=" << config->num_threads
         << " provider=" << Text(config->provider) << " debug=" << config->debug
         << " ten=" << Text(config->ten_vad.model) << " buffer=" << buffer_size_in_seconds;
    Record(line.str());
    if (!Exists(silero.model))
        return nullptr;
    return new SherpaOnnxVoiceActivityDetector{ReadScript(), {}, {}};
}

void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* detector)
{
    Record("destroy vad");
    delete detector;
}

void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* detector,
                                                   const float* samples, int32_t n)
{
    auto* self = const_cast<SherpaOnnxVoiceActivityDetector*>(detector);
    if (n > 512)
        Record("vad chunk too long: " + std::to_string(n));
    self->samples.insert(self->samples.end(), samples, samples + n);
    while (!self->script.segments.empty() &&
           size_t(self->script.segments.front().start + self->script.segments.front().count) <= self->samples.size()) {
        self->ready.push_back(self->script.segments.front());
        self->script.segments.pop_front();
    }
}

int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* detector)
{
    return detector->ready.empty() ? 1 : 0;
}

const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* detector)
{
    const Script::Segment& front = detector->ready.front();
    auto* segment = new SherpaOnnxSpeechSegment;
    segment->start = front.start;
    const int32_t available = std::max<int32_t>(0, int32_t(detector->samples.size()) - front.start);
    segment->n = std::min(front.count, available);
    segment->samples = new float[size_t(std::max(segment->n, 1))];
    std::memcpy(segment->samples, detector->samples.data() + front.start, sizeof(float) * size_t(segment->n));
    return segment;
}

void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* segment)
{
    delete[] segment->samples;
    delete segment;
}

void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* detector)
{
    const_cast<SherpaOnnxVoiceActivityDetector*>(detector)->ready.pop_front();
}

void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* detector)
{
    auto* self = const_cast<SherpaOnnxVoiceActivityDetector*>(detector);
    Record("flush");
    while (!self->script.segments.empty()) {
        self->ready.push_back(self->script.segments.front());
        self->script.segments.pop_front();
    }
}

} // extern "C"
