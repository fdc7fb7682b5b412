// A stand-in for the sherpa-onnx C library, built by the tests and loaded by
// the program's own loader. It defines the functions the program takes from
// the library and reads and writes the structures they exchange as raw bytes
// at the offsets of Platform/Sherpa/SherpaLayout.h (the release's layout),
// never through the program's SherpaAPI.h: a declaration there that strays
// from the library hands this file wrong bytes and fails the tests.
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
//   online-onsets <threshold> <lag> <word>  instead, the online stream hears
//                               bursts of sound (standin/Onsets.h, after 0.1 s
//                               of quiet) and its result holds a word <word>1,
//                               <word>2 ... for each burst so far, timed <lag>
//                               seconds after the burst, as a streaming decoder
//                               reports a word a chunk late
// An online stream is ready for a decoding step whenever input arrived since the
// last one.
// Decodings beyond the "decode" lines find nothing. What it was given is
// appended to the file PN_SHERPA_STANDIN_RECORD names. A recogniser is made
// only when the encoder file exists and a detector only when its model file
// exists, as the library does.

#include "Platform/Sherpa/SherpaLayout.h"
#include "standin/Onsets.h"
#include "standin/RawFields.h"

#include <chrono>
#include <memory>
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

namespace Layout = PN::SherpaLayout;
using PNStandIn::Get;
using PNStandIn::Put;

// The three vectors run in parallel: ReadScript pushes one entry to each per scripted word, and
// the result functions look up null by the token's index.
struct Decoding {
    // False makes the offline result's timestamps pointer null. The online result ignores this
    // flag and goes by whether times is empty.
    bool timed = true;
    std::vector<float> times;
    std::vector<std::string> tokens;
    // Marks tokens handed out as null pointers. Their entry in tokens is an empty string, which
    // keeps the indexes aligned.
    std::vector<bool> null;
};

// Each recogniser or detector holds its own copy and uses up the queues from the front. Streams of
// one recogniser therefore share its steps, in the order in which they are decoded, not the order
// in which they were made.
struct Script {
    std::deque<Decoding> decodings;
    // 0 refuses no stream, because the counter it is compared with is incremented first and so
    // starts at 1.
    int failingStream = 0;
    std::string waitFor;
    struct Segment {
        int32_t start, count;
    };
    std::deque<Segment> segments;
    // The text and the tokens are scripted separately, and nothing here checks that they agree.
    struct Online {
        std::string text;
        Decoding decoding;
    };
    std::deque<Online> online;
    // Once set, decoding ignores the queued online steps and builds its result from the bursts
    // heard.
    bool onsets = false;
    float onsetThreshold = 0, onsetLag = 0;
    std::string onsetWord;
};

// The file is opened for appending and closed again for each line, so a line is handed over by the
// time the call returns and a test can read the record while the program is still running. Without
// the variable nothing is recorded.
void Record(const std::string& line)
{
    if (const char* path = std::getenv("PN_SHERPA_STANDIN_RECORD")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

// A null path counts as a missing file, so a configuration that leaves the model path null gets no
// recogniser or detector.
bool Exists(const char* path)
{
    struct stat status;
    return path && stat(path, &status) == 0;
}

// A missing variable or unreadable file gives an empty script, with which streams can be made and
// decodings find nothing. Lines of an unknown kind are skipped. The file is read anew for each
// object made, so a second recogniser starts again from the first step.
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
                // Untimed words still push a time of 0, so that times stays as long as tokens.
                float time = 0;
                if (decoding.timed) {
                    // The split is at the first colon, so "0.48:a:b" gives the time 0.48 and the
                    // token "a:b". A time that is not a number makes std::stof throw.
                    const size_t colon = word.find(':');
                    time = std::stof(word.substr(0, colon));
                    word = word.substr(colon + 1);
                }
                decoding.times.push_back(time);
                decoding.null.push_back(word == "NULL");
                decoding.tokens.push_back(word == "NULL" ? "" : word);
            }
            // A line without words is queued too: it uses up one decoding, which then finds
            // nothing.
            script.decodings.push_back(decoding);
        } else if (kind == "nostream") {
            words >> script.failingStream;
        } else if (kind == "segment") {
            Script::Segment segment{};
            words >> segment.start >> segment.count;
            script.segments.push_back(segment);
        } else if (kind == "online") {
            std::string rest;
            // Takes the rest of the line with its spaces, since the text may hold several words.
            // The space after the kind is still in front and is skipped below.
            std::getline(words, rest);
            const size_t bar = rest.find('|');
            Script::Online step;
            // For "online hello wor|0.1:hello" the rest is " hello wor|0.1:hello": the text starts
            // at 1, the bar is at 10, and the 9 characters between are "hello wor". Without a bar
            // the length runs past the end and substr takes everything that is left.
            step.text = rest.substr(rest.find_first_not_of(' '), bar - rest.find_first_not_of(' '));
            // Without a bar the step has a text but no tokens or times.
            std::istringstream tokens(bar == std::string::npos ? std::string() : rest.substr(bar + 1));
            for (std::string word; tokens >> word;) {
                const size_t colon = word.find(':');
                step.decoding.times.push_back(std::stof(word.substr(0, colon)));
                word = word.substr(colon + 1);
                step.decoding.null.push_back(word == "NULL");
                step.decoding.tokens.push_back(word == "NULL" ? "" : word);
            }
            script.online.push_back(step);
        } else if (kind == "online-onsets") {
            script.onsets = true;
            words >> script.onsetThreshold >> script.onsetLag >> script.onsetWord;
        } else if (kind == "wait") {
            // The path holds for each decoding of the object, not just the next one. A later
            // "wait" line replaces it.
            words >> script.waitFor;
        }
    }
    return script;
}

// Writing a null char pointer to a stream is undefined, so null is spelled out. In the record this
// also tells it apart from an empty string.
std::string Text(const char* text) { return text ? text : "(null)"; }

} // namespace

struct SherpaOnnxOfflineRecognizer {
    Script script;
    int streamsMade = 0;
};

struct SherpaOnnxOfflineStream {
    SherpaOnnxOfflineRecognizer* recognizer;
    std::vector<float> samples;
    // Empty until the stream is decoded, so a result asked for earlier has a count of 0.
    Decoding found;
};

struct SherpaOnnxVoiceActivityDetector {
    Script script;
    // Everything accepted since the detector was made. Nothing is dropped from the front, so a
    // segment's start can index it directly.
    std::vector<float> samples;
    // Segments moved here from the script, waiting to be read by Front and removed by Pop.
    std::deque<Script::Segment> ready;
};

struct SherpaOnnxOnlineRecognizer {
    Script script;
    int streamsMade = 0;
};

struct SherpaOnnxOnlineStream {
    // Not owned. Accepting input and decoding both read the recogniser's script, so it must
    // outlive those calls.
    SherpaOnnxOnlineRecognizer* recognizer = nullptr;
    bool fresh = false; // input arrived since the last decoding step
    bool finished = false;
    // Kept from one decoding step to the next, which is why the last result stays once the script
    // runs out.
    Script::Online found;
    // The "online-onsets" script's hearing: bursts found so far, at the rate given.
    std::unique_ptr<PNStandIn::OnsetFinder> onsetFinder;
    std::vector<int64_t> onsets;
    // Set by the first input together with the onset finder. Later calls with another rate do not
    // change it.
    int32_t rate = 0;
};

namespace {

// A result is the first member of its storage, laid out as the library's.
struct OnlineResultStorage {
    // Zeroed, so that fields the getter does not fill read as zero or null.
    alignas(8) unsigned char result[Layout::OnlineRecognizerResult::kSize] = {};
    std::string text;
    std::vector<float> times;
    std::vector<std::string> tokens;
    // Points into the strings of tokens, so tokens must not change once this is filled: growing
    // the vector could move the characters of short strings.
    std::vector<const char*> pointers;
};

// Blocks the calling thread, looking for the file every 2 ms. When the 20 s are over, decoding
// goes on as if the file had appeared, so a test that never creates it does not hang.
void WaitIfScripted(const Script& script)
{
    if (script.waitFor.empty())
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Exists(script.waitFor.c_str()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

using SpeechSegmentBytes = PNStandIn::Bytes<Layout::SpeechSegment::kSize, 8>;

// What a result points into, freed with it.
struct ResultStorage {
    alignas(8) unsigned char result[Layout::OfflineRecognizerResult::kSize] = {};
    std::vector<float> times;
    std::vector<std::string> tokens;
    // Filled after tokens is complete, since it points into those strings.
    std::vector<const char*> pointers;
};

} // namespace

extern "C" {

// The variable lets a test present another version to the program. The caller does not own the
// returned string.
const char* SherpaOnnxGetVersionStr(void)
{
    const char* version = std::getenv("PN_SHERPA_STANDIN_VERSION");
    return version ? version : "1.13.1";
}

// The configuration is recorded before the encoder file is looked for, so a refused creation
// leaves its line in the record too.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const void* config)
{
    using C = Layout::OfflineRecognizerConfig;
    using M = Layout::OfflineModelConfig;
    using T = Layout::TransducerModelConfig;
    const auto text = [config](size_t offset) { return Text(Get<const char*>(config, offset)); };
    const auto number = [config](size_t offset) { return Get<int32_t>(config, offset); };
    // Nested structures lie inline, so a field's place is the sum of the offsets on the way to it:
    // the model configuration, the transducer within it, then the encoder within that.
    const size_t model = C::model_config;
    std::ostringstream line;
    line << "recognizer rate=" << number(C::feat_config + Layout::FeatureConfig::sample_rate)
         << " dim=" << number(C::feat_config + Layout::FeatureConfig::feature_dim)
         << " encoder=" << text(model + M::transducer + T::encoder)
         << " decoder=" << text(model + M::transducer + T::decoder)
         << " joiner=" << text(model + M::transducer + T::joiner) << " tokens=" << text(model + M::tokens)
         << " threads=" << number(model + M::num_threads) << " provider=" << text(model + M::provider)
         << " type=" << text(model + M::model_type) << " decoding=" << text(C::decoding_method)
         << " paraformer=" << text(model + M::paraformer + Layout::SinglePathConfig::model)
         << " hotwords=" << text(C::hotwords_file) << " lm=" << text(C::lm_config + Layout::OfflineLMConfig::model)
         << " max_active_paths=" << number(C::max_active_paths) << " rule_fars=" << text(C::rule_fars)
         << " hr=" << text(C::hr + Layout::HomophoneReplacerConfig::rule_fsts)
         << " qwen3=" << text(model + M::qwen3_asr + Layout::OfflineQwen3ASRModelConfig::encoder)
         << " cohere=" << text(model + M::cohere_transcribe + Layout::OfflineCohereTranscribeModelConfig::encoder);
    Record(line.str());
    if (!Exists(Get<const char*>(config, model + M::transducer + T::encoder)))
        return nullptr;
    return new SherpaOnnxOfflineRecognizer{ReadScript()};
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer)
{
    Record("destroy recognizer");
    delete recognizer;
}

// Refused streams count as well: with "nostream 2" the first call succeeds, the second returns
// null and the third succeeds again. Casting const away is allowed here because the recogniser was
// created by new as a non-const object.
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
    // The sum lets a test check that the samples arrived intact without the record listing them.
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += samples[i];
    std::ostringstream line;
    line << "accept rate=" << sample_rate << " samples=" << n << " sum=" << sum;
    Record(line.str());
    // Replaces the stream's samples instead of adding to them, unlike the detector, which appends.
    const_cast<SherpaOnnxOfflineStream*>(stream)->samples.assign(samples, samples + n);
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream)
{
    auto* owner = const_cast<SherpaOnnxOfflineRecognizer*>(recognizer);
    // Recorded before the wait, so a test can see that decoding has begun and only then create the
    // file that releases it.
    Record("decode");
    WaitIfScripted(owner->script);
    // The stream keeps what it had, which for one not decoded before is an empty result.
    if (owner->script.decodings.empty())
        return;
    const_cast<SherpaOnnxOfflineStream*>(stream)->found = owner->script.decodings.front();
    owner->script.decodings.pop_front();
}

// The result owns copies of the times and tokens, so it stays valid when the stream is decoded
// again or destroyed. The caller must give it back to SherpaOnnxDestroyOfflineRecognizerResult.
const void* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* stream)
{
    using R = Layout::OfflineRecognizerResult;
    auto* storage = new ResultStorage;
    const Decoding& found = stream->found;
    storage->times = found.times;
    storage->tokens = found.tokens;
    for (size_t i = 0; i < storage->tokens.size(); ++i)
        storage->pointers.push_back(found.null[i] ? nullptr : storage->tokens[i].c_str());
    // The text is left empty even when tokens were found, so the words can be read only from the
    // tokens.
    Put<const char*>(storage->result, R::text, "");
    Put<int32_t>(storage->result, R::count, int32_t(storage->tokens.size()));
    // Null for an untimed decoding, although times then holds zeros, and null when nothing was
    // found.
    Put<float*>(storage->result, R::timestamps,
                found.timed && !storage->times.empty() ? storage->times.data() : nullptr);
    Put<const char* const*>(storage->result, R::tokens_arr, storage->pointers.data());
    return storage->result;
}

void SherpaOnnxDestroyOfflineRecognizerResult(const void* result)
{
    // The result is the first member of its storage.
    delete reinterpret_cast<const ResultStorage*>(result);
}

// Works as the offline function does, but through the online layout, which has its own offsets.
// The script is read only once the encoder file is known to exist.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const void* config)
{
    using C = Layout::OnlineRecognizerConfig;
    using M = Layout::OnlineModelConfig;
    using T = Layout::TransducerModelConfig;
    const auto text = [config](size_t offset) { return Text(Get<const char*>(config, offset)); };
    const auto number = [config](size_t offset) { return Get<int32_t>(config, offset); };
    const size_t model = C::model_config;
    std::ostringstream line;
    line << "online recognizer rate=" << number(C::feat_config + Layout::FeatureConfig::sample_rate)
         << " dim=" << number(C::feat_config + Layout::FeatureConfig::feature_dim)
         << " encoder=" << text(model + M::transducer + T::encoder)
         << " decoder=" << text(model + M::transducer + T::decoder)
         << " joiner=" << text(model + M::transducer + T::joiner) << " tokens=" << text(model + M::tokens)
         << " threads=" << number(model + M::num_threads) << " provider=" << text(model + M::provider)
         << " type=" << text(model + M::model_type) << " decoding=" << text(C::decoding_method)
         << " endpoint=" << number(C::enable_endpoint) << " hotwords=" << text(C::hotwords_file)
         << " hr=" << text(C::hr + Layout::HomophoneReplacerConfig::lexicon);
    Record(line.str());
    if (!Exists(Get<const char*>(config, model + M::transducer + T::encoder)))
        return nullptr;
    return new SherpaOnnxOnlineRecognizer{ReadScript()};
}

void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer)
{
    Record("destroy online recognizer");
    delete recognizer;
}

// Streams are counted and refused as for the offline recogniser. A new stream is not ready for
// decoding until it is given input.
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer)
{
    auto* owner = const_cast<SherpaOnnxOnlineRecognizer*>(recognizer);
    if (++owner->streamsMade == owner->script.failingStream) {
        Record("stream refused");
        return nullptr;
    }
    auto* stream = new SherpaOnnxOnlineStream;
    stream->recognizer = owner;
    return stream;
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream)
{
    Record("destroy online stream");
    delete stream;
}

// Input after the end is still taken in; only the record's " after the end" tells it apart.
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
    auto* self = const_cast<SherpaOnnxOnlineStream*>(stream);
    self->fresh = n > 0;
    if (self->recognizer->script.onsets) {
        // The finder can be made only now, since the quiet it asks for depends on the rate: a
        // tenth of a second is 1600 samples at 16000 Hz. Passing true lets a burst at the very
        // first sample count.
        if (!self->onsetFinder) {
            self->onsetFinder = std::make_unique<PNStandIn::OnsetFinder>(self->recognizer->script.onsetThreshold,
                                                                         int64_t(sample_rate) / 10, true);
            self->rate = sample_rate;
        }
        // The finder keeps its position and its run of quiet between calls, so a burst split over
        // two chunks is found once and places count from the stream's start.
        self->onsetFinder->Feed(samples, n, self->onsets);
    }
}

// Only new input makes a stream ready, not the end of input. A loop that decodes while the stream
// is ready therefore ends after one step.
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
    // One step covers whatever has been accepted so far, however many calls brought it.
    self->fresh = false;
    // The result is rebuilt from the bursts found since the stream began, so it grows. With the
    // word "w", a lag of 0.3 and bursts at samples 1600 and 8000 of 16000 Hz input, the text is
    // "w1 w2" and the times are 0.4 and 0.8.
    if (owner->script.onsets) {
        Script::Online heard;
        for (size_t i = 0; i < self->onsets.size(); ++i) {
            const std::string word = owner->script.onsetWord + std::to_string(i + 1);
            heard.text += (i ? " " : "") + word;
            // The rate is set before the first burst can be found, so this does not divide by an
            // unset rate.
            heard.decoding.times.push_back(float(double(self->onsets[i]) / self->rate + owner->script.onsetLag));
            // Each token carries a leading space, even the first, while the text has spaces only
            // between words.
            heard.decoding.tokens.push_back(" " + word);
            heard.decoding.null.push_back(false);
        }
        self->found = heard;
        return;
    }
    if (owner->script.online.empty())
        return;
    self->found = owner->script.online.front();
    owner->script.online.pop_front();
}

// Copies what the stream holds, so the result survives later decoding steps. It is freed by
// SherpaOnnxDestroyOnlineRecognizerResult, which expects this storage and not the offline one.
const void* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream* stream)
{
    using R = Layout::OnlineRecognizerResult;
    auto* storage = new OnlineResultStorage;
    const Script::Online& found = stream->found;
    storage->text = found.text;
    storage->times = found.decoding.times;
    storage->tokens = found.decoding.tokens;
    for (size_t i = 0; i < storage->tokens.size(); ++i)
        storage->pointers.push_back(found.decoding.null[i] ? nullptr : storage->tokens[i].c_str());
    Put<const char*>(storage->result, R::text, storage->text.c_str());
    Put<int32_t>(storage->result, R::count, int32_t(storage->tokens.size()));
    Put<float*>(storage->result, R::timestamps, storage->times.empty() ? nullptr : storage->times.data());
    Put<const char* const*>(storage->result, R::tokens_arr, storage->pointers.data());
    return storage->result;
}

void SherpaOnnxDestroyOnlineRecognizerResult(const void* result)
{
    // The result is the first member of its storage.
    delete reinterpret_cast<const OnlineResultStorage*>(result);
}

// Only sets the flag that marks later input in the record. It neither makes the stream ready nor
// changes its result.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream)
{
    Record("online input finished");
    const_cast<SherpaOnnxOnlineStream*>(stream)->finished = true;
}

// The buffer length is recorded but does not limit how many samples the detector keeps.
const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const void* config,
                                                                             float buffer_size_in_seconds)
{
    using C = Layout::VadModelConfig;
    using V = Layout::VadThresholdConfig;
    const auto text = [config](size_t offset) { return Text(Get<const char*>(config, offset)); };
    const auto number = [config](size_t offset) { return Get<int32_t>(config, offset); };
    const auto real = [config](size_t offset) { return Get<float>(config, offset); };
    std::ostringstream line;
    line << "vad model=" << text(C::silero_vad + V::model) << " threshold=" << real(C::silero_vad + V::threshold)
         << " min_silence=" << real(C::silero_vad + V::min_silence_duration)
         << " min_speech=" << real(C::silero_vad + V::min_speech_duration)
         << " window=" << number(C::silero_vad + V::window_size)
         << " max_speech=" << real(C::silero_vad + V::max_speech_duration) << " rate=" << number(C::sample_rate)
         << " threads=" << number(C::num_threads) << " provider=" << text(C::provider)
         << " debug=" << number(C::debug) << " ten=" << text(C::ten_vad + V::model)
         << " buffer=" << buffer_size_in_seconds;
    Record(line.str());
    if (!Exists(Get<const char*>(config, C::silero_vad + V::model)))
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
    // A longer chunk is reported in the record, where a test can find it, but still accepted.
    if (n > 512)
        Record("vad chunk too long: " + std::to_string(n));
    self->samples.insert(self->samples.end(), samples, samples + n);
    // "segment 1000 500" becomes ready once 1500 samples have been given. One chunk can complete
    // several segments, hence the loop. Only the front is looked at, so a segment that ends late
    // holds back those scripted after it.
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

// Leaves the segment in the queue; Pop removes it. Call this only while Empty returns 0, since it
// reads the queue's front unchecked. The samples are copied, so the segment stays valid after Pop
// and after further input, until it is destroyed.
const void* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* detector)
{
    using S = Layout::SpeechSegment;
    const Script::Segment& front = detector->ready.front();
    auto* segment = new SpeechSegmentBytes{};
    // A flushed segment may reach past the input. With 1200 samples given, a segment at 1000 of
    // 500 samples is cut to 200, and one that starts beyond the end gets 0.
    const int32_t available = std::max<int32_t>(0, int32_t(detector->samples.size()) - front.start);
    const int32_t n = std::min(front.count, available);
    auto* samples = new float[size_t(std::max(n, 1))];
    std::memcpy(samples, detector->samples.data() + front.start, sizeof(float) * size_t(n));
    Put<int32_t>(segment->data, S::start, front.start);
    Put<int32_t>(segment->data, S::n, n);
    Put<float*>(segment->data, S::samples, samples);
    return segment;
}

// The samples pointer is read out of the structure, so it must be freed first, and the segment
// must not be null.
void SherpaOnnxDestroySpeechSegment(const void* segment)
{
    delete[] Get<float*>(segment, Layout::SpeechSegment::samples);
    delete static_cast<const SpeechSegmentBytes*>(segment);
}

// Needs a waiting segment, as Front does. A segment already obtained from Front is a separate copy
// and is not affected.
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* detector)
{
    const_cast<SherpaOnnxVoiceActivityDetector*>(detector)->ready.pop_front();
}

// Hands out the remaining segments whether or not their samples have arrived; Front shortens those
// that reach past the input. The script has no segments left afterwards, so later input produces
// none.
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
