// Speech rendered into sound through the speech engine, with the engine's own
// command-line tool (espeak-ng) as the oracle for voices and samples.

#include "Effects/Speech/SpeechSoundSourceSAPI.h"
#include "Effects/Speech/SpeechSynthesizerSAPI.h"
#include "Speech/support/SpeakingTesting.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

using namespace PN;
using namespace PNTest;

namespace {

const char* kSentence = "The quick brown fox jumps over the lazy dog.";

// Every frame of a source, read in slices.
std::vector<float> ReadSynthesized(SoundSource& source, PN::SampleTime slice = 4096)
{
    std::vector<float> out;
    std::vector<float> buffer(size_t(slice * source.ChannelCount()));
    for (int n; (n = source.GetSamples(buffer.data(), slice)) > 0;)
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * source.ChannelCount());
    return out;
}

// `espeak-ng -w` of the text, brought to `rate` by sox, as mono floats.
std::vector<float> RenderWithTool(const ScratchFolder& folder, const std::string& voice, int rate, int pitch,
                                  const std::string& text, int frameRate)
{
    const std::string wav = folder / "tool.wav", raw = folder / "tool.f32";
    EXPECT_EQ(MakeFixture({"espeak-ng", "-v", voice, "-s", std::to_string(rate), "-p", std::to_string(pitch), "-w",
                           wav, text}), "");
    EXPECT_EQ(MakeFixture({"sox", wav, "-t", "f32", "-r", std::to_string(frameRate), raw}), "");
    const std::string bytes = ReadFile(raw);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The energy of (ours - reference) over the reference's, in dB, over the shorter length.
double ErrorDecibels(const std::vector<float>& ours, const std::vector<float>& reference)
{
    double error = 0, energy = 0;
    for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
        error += double(ours[i] - reference[i]) * (ours[i] - reference[i]);
        energy += double(reference[i]) * reference[i];
    }
    return 10 * std::log10(std::max(error, 1e-30) / std::max(energy, 1e-30));
}

std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> out;
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

// Ours against the tool's rendering: at the engine's rate the very samples
// (16-bit values scaled alike), at other rates our converter's output against
// sox's, as long within a few frames and close in every sample. Leaves both
// sides in the scratch folder, named in the failure.
void ExpectSameSpeech(const ScratchFolder& folder, const std::string& name, const std::vector<float>& ours,
                      const std::vector<float>& reference, int frameRate)
{
    const std::string oursPath = folder / (name + ".ours.f32"), toolPath = folder / (name + ".tool.f32");
    WriteFile(oursPath, std::string(reinterpret_cast<const char*>(ours.data()), ours.size() * sizeof(float)));
    WriteFile(toolPath,
              std::string(reinterpret_cast<const char*>(reference.data()), reference.size() * sizeof(float)));
    const std::string evidence = " (" + oursPath + " against " + toolPath + ")";
    if (frameRate == 22050) {
        EXPECT_EQ(ours.size(), reference.size()) << evidence;
        EXPECT_TRUE(ours == reference) << "samples differ" << evidence;
        return;
    }
    EXPECT_NEAR(double(ours.size()), double(reference.size()), 8.0) << evidence;
    EXPECT_LT(ErrorDecibels(ours, reference), -30.0) << evidence;
}

// A text of about `words` words in sentences.
std::string LongText(int words)
{
    return RepeatedText("This sentence is spoken again and again for a while.", words / 9);
}

} // namespace

TEST(SpeechVoices, TheVoicesAreWhatTheEngineToolLists)
{
    const ToolResult listed = RunTool({"espeak-ng", "--voices"});
    ASSERT_EQ(listed.exitCode, 0);
    std::set<std::pair<std::string, std::string>> expected; // identifier, language
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string priority, language, ageGender, name, file;
        if (fields >> priority >> language >> ageGender >> name >> file)
            expected.insert({file, language});
    }
    ASSERT_GT(expected.size(), 10u);

    const std::vector<VoiceInfo> voices = GetVoices();
    std::set<std::pair<std::string, std::string>> got;
    for (const VoiceInfo& voice : voices) {
        EXPECT_EQ(voice.variant, "default") << voice.id;
        EXPECT_FALSE(voice.name.empty()) << voice.id;
        got.insert({voice.id, voice.language});
    }
    EXPECT_EQ(voices.size(), expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(got.count({"gmw/en-US", "en-us"}));
}

TEST(SpeechVoices, AnUnknownVoiceFailsAndKeepsTheSelectedOne)
{
    auto synth = std::make_shared<SpeechSynthesizerSAPI>();
    EXPECT_EQ(synth->VoiceId(), "");
    synth->SelectVoice("gmw/en-US");
    EXPECT_EQ(synth->VoiceId(), "gmw/en-US");
    for (const char* bad : {"gmw/en-us", "no/such-voice", "gmw/en-US "}) {
        try {
            synth->SelectVoice(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "FindVoiceTokenByIdentifier failed (HRESULT=0x80070490)") << bad;
        }
        EXPECT_EQ(synth->VoiceId(), "gmw/en-US") << bad;
    }
    synth->SelectVoice("");
    EXPECT_EQ(synth->VoiceId(), "");
}

namespace {

struct RenderCase {
    const char* voice;
    double rate, pitch; // as set on the synthesizer
    int toolRate, toolPitch;
    int frameRate, channels;
    const char* text;
    bool converts;
};

const RenderCase kRenderCases[] = {
    {"gmw/en-US", 160, 100, 160, 50, 48000, 2, kSentence, true},
    {"gmw/en-US", 50, 25, 100, 10, 44100, 1, kSentence, true}, // rate 50 is 100, pitch 25 is step -8
    {"gmw/en", 190, 150, 190, 75, 22050, 1, kSentence, false}, // the engine's own rate
    {"gmw/en-US", 160, 100, 160, 50, 22050, 3, "Is 1 < 2 & \"x\" > 'y'?", false}, // spoken, not markup
};

std::string DescribeSynthesis(const RenderCase& c)
{
    return std::string(c.voice) + " rate " + std::to_string(c.rate) + " pitch " + std::to_string(c.pitch) + " at " +
           std::to_string(c.frameRate) + " Hz, " + std::to_string(c.channels) + " channels: " + c.text;
}

void ExpectIdenticalChannels(const std::vector<float>& frames, int channels)
{
    const std::vector<float> first = Channel(frames, channels, 0);
    for (int ch = 1; ch < channels; ++ch)
        EXPECT_EQ(Channel(frames, channels, ch), first) << "channel " << ch;
}

} // namespace

TEST(SpeechRendering, SourcesHaveTheRequestedShapeAndTheEngineToolsSpeech)
{
    ScratchFolder folder;
    int row = 0;
    for (const RenderCase& c : kRenderCases) {
        SCOPED_TRACE(DescribeSynthesis(c));
        auto synth = MakeSpeechSynthesizer();
        synth->SelectVoice(c.voice);
        synth->SetRate(c.rate);
        synth->SetPitch(c.pitch);
        SoundSourcePtr source = MakeSpeechSource(synth, c.text, c.frameRate, c.channels);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->FrameRate(), c.frameRate);
        ASSERT_EQ(source->ChannelCount(), c.channels);
        auto* speech = dynamic_cast<SpeechSoundSourceSAPI*>(source.get());
        EXPECT_EQ(speech != nullptr, c.channels == 1) << "one channel is the speech source itself";
        if (speech) {
            EXPECT_EQ(speech->Converts(), c.converts);
        }
        const std::vector<float> frames = ReadSynthesized(*source);
        ExpectIdenticalChannels(frames, c.channels);
        const std::vector<float> reference =
            RenderWithTool(folder, c.voice, c.toolRate, c.toolPitch, c.text, c.frameRate);
        ASSERT_GT(reference.size(), size_t(c.frameRate) / 2);
        ExpectSameSpeech(folder, "row" + std::to_string(row++), Channel(frames, c.channels, 0), reference,
                         c.frameRate);
    }
}

// Whatever was spoken before (here a longer text, whose leftovers a shorter
// one would otherwise pick up), a text comes out as the tool speaks it in a
// process of its own.
TEST(SpeechRendering, LaterRendersMatchTheEngineToolAsTheFirstDoes)
{
    const struct {
        const char* text;
        int frameRate;
    } cases[] = {
        {"Inserted speech.", 22050},
        {"", 22050},
        {"Thirty bytes of text are here.", 22050},
        {kSentence, 48000},
    };
    ScratchFolder folder;
    auto synth = MakeSpeechSynthesizer();
    synth->SelectVoice("gmw/en-US");
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.frameRate) + " Hz");
        const std::vector<float> reference = RenderWithTool(folder, "gmw/en-US", 160, 50, c.text, c.frameRate);
        for (const char* when : {"rendered", "rendered again after a longer text"}) {
            SCOPED_TRACE(when);
            ExpectSameSpeech(folder, "row" + std::to_string(row++), ReadSynthesized(*synth->SpeakToEffect(c.text, c.frameRate)),
                             reference, c.frameRate);
            ReadSynthesized(*synth->SpeakToEffect(LongText(40), 22050));
        }
    }
}

TEST(SpeechRendering, MalformedTextIsSpokenWithReplacementCharacters)
{
    auto synth = MakeSpeechSynthesizer();
    for (const char* text : {"caf\xc3 \xff\xfe ok", "", "\xed\xa0\x80"}) {
        SoundSourcePtr source = synth->SpeakToEffect(text, 22050);
        ASSERT_TRUE(source) << text;
        ReadSynthesized(*source); // ends, whatever the engine made of it
    }
    SoundSourcePtr source = synth->SpeakToEffect("caf\xc3 \xff ok", 22050);
    EXPECT_GT(ReadSynthesized(*source).size(), 22050u / 4);
}

TEST(SpeechRendering, AStopWhileSynthesisingEndsTheReader)
{
    auto synth = MakeSpeechSynthesizer();
    SoundSourcePtr source = synth->SpeakToEffect(LongText(2000), 48000);
    std::vector<float> first(1000);
    ASSERT_EQ(source->GetSamples(first.data(), 1000), 1000);
    std::atomic<int64_t> read{0};
    std::thread reader([&] {
        // Slowly, so that the synthesis is still going when it is stopped.
        std::vector<float> buffer(256);
        for (int n; (n = source->GetSamples(buffer.data(), 256)) > 0;) {
            read += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    source->Stop();
    reader.join(); // the reader got the end of the data
    EXPECT_LT(read.load(), 48000 * 600) << "the text takes over ten minutes to speak";
    std::vector<float> after(256);
    EXPECT_EQ(source->GetSamples(after.data(), 256), 0);
}

TEST(SpeechRendering, ASourceDestroyedMidSpeechJoinsItsThread)
{
    auto synth = MakeSpeechSynthesizer();
    for (PN::SampleTime readFirst : {PN::SampleTime(0), PN::SampleTime(3000)}) {
        SoundSourcePtr source = synth->SpeakToEffect(LongText(2000), 22050);
        std::vector<float> buffer(size_t(readFirst) + 1);
        if (readFirst > 0) {
            EXPECT_GT(source->GetSamples(buffer.data(), readFirst), 0); // a read waits for the synthesis
        }
        source.reset(); // returns only once the synthesis thread has ended
    }
    // The engine is free again: a new text renders in full.
    SoundSourcePtr again = synth->SpeakToEffect(kSentence, 22050);
    EXPECT_GT(ReadSynthesized(*again).size(), 22050u);
}

// Two renders on one synthesizer, both started before either is read, are
// each the tool's speech of their own text, read on two threads or on one in
// turns (a document playing two speech sources: the later synthesis waits for
// the engine while the earlier one's ring is full).
TEST(SpeechRendering, TwoPendingRendersAreEachTheirOwnTextsSpeech)
{
    ScratchFolder folder;
    const std::string longText = LongText(120);
    const struct {
        std::string texts[2];
        bool oneThread;
    } cases[] = {
        {{"", kSentence}, false},
        {{kSentence, ""}, false},
        {{longText, kSentence}, false},
        {{longText, ""}, true},
        {{kSentence, longText}, true},
    };
    std::map<std::string, std::vector<float>> reference;
    for (const auto& c : cases) {
        for (const std::string& text : c.texts) {
            if (!reference.count(text))
                reference[text] = RenderWithTool(folder, "gmw/en-US", 160, 50, text, 22050);
        }
    }
    ASSERT_GT(reference[longText].size(), 22050u * 5) << "longer than the ring buffer";

    auto synth = MakeSpeechSynthesizer();
    synth->SelectVoice("gmw/en-US");
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.texts[0].substr(0, 20) + "\" then \"" + c.texts[1].substr(0, 20) + "\"" +
                     (c.oneThread ? " on one thread" : " on two threads"));
        SoundSourcePtr sources[2] = {synth->SpeakToEffect(c.texts[0], 22050), synth->SpeakToEffect(c.texts[1], 22050)};
        std::vector<float> got[2];
        if (c.oneThread) {
            bool done[2] = {};
            std::vector<float> buffer(4096);
            while (!done[0] || !done[1]) {
                for (int i = 0; i < 2; ++i) {
                    if (done[i])
                        continue;
                    const int n = sources[i]->GetSamples(buffer.data(), 4096);
                    got[i].insert(got[i].end(), buffer.begin(), buffer.begin() + n);
                    done[i] = n == 0;
                }
            }
        } else {
            std::thread other([&] { got[1] = ReadSynthesized(*sources[1]); });
            got[0] = ReadSynthesized(*sources[0]);
            other.join();
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("render " + std::to_string(i));
            ExpectSameSpeech(folder, "pending" + std::to_string(row++), got[i], reference[c.texts[i]], 22050);
        }
    }
}
