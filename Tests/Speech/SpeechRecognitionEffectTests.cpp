// The speech-recognition edit node, run by the background processor over a
// stereo sound that sox makes, with the fake engine's scripted recognisers.

#include "Effects/Speech/SpeechRecognitionEffect.h"

#include "EffectStack/EffectProcessor.h"
#include "EffectStack/EffectRegistry.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/support/GraphTesting.h"
#include "MetaData/Markers.h"
#include "Speech/support/FakeSpeechEngine.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <ostream>

namespace PN {
// Readable failures: a marker as its position and name.
void PrintTo(const Marker& marker, std::ostream* out) { *out << marker.Position() << ':' << marker.Name(); }
} // namespace PN

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Builds documents of two nodes, a source with markers and a recognition node over it, and lets an
// EffectProcessor work on them while the test runs the main loop. The words come from a script
// that is set before the document is made, so the outcome can be compared with exact marker lists.
// A script that holds goes on only after OpenFakeGate, which gives the tests a fixed point at
// which to undo or save a half-finished node. Progress, errors and the start of each recogniser
// run are checked along with the markers.
constexpr double kRate = 16000;

// A source node over samples held in memory, with an overview of their length.
class SoundNode : public SoundEffect {
public:
    SoundNode(double rate, std::vector<std::vector<float>> channels)
        : SoundEffect(int(channels.size()), rate),
          frames_(PN::SampleTime(channels.front().size())),
          data_(std::make_shared<MemoryData>(rate, std::move(channels)))
    {
    }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override { return data_; }
    MCCache DoBuildPreviewCache() override { return MCCache(ChannelCount(), CacheNodePtr(new CacheNode(frames_))); }

private:
    // Has to stay declared before data_: members are initialised in this order, and the
    // constructor moves the channels into data_ after taking their length here. The other way
    // round the length would be read from a moved-from vector.
    PN::SampleTime frames_;
    SoundDataPtr data_;
};

std::vector<float> ReadAll(SoundData& data)
{
    std::vector<float> out(size_t(data.MaxFrameCount() * data.ChannelCount()));
    data.GetSamples(out.data(), 0, data.MaxFrameCount());
    return out;
}

std::vector<Marker> List(const SoundEffect& node) { return node.GetMarkers().List(); }

Marker Word(PN::SampleTime position, const std::string& text) { return MakeSpeechMarker(position, text); }

// A document whose top is `node` over `source`, with a processor of its own.
struct Document {
    Document(const SoundEffectPtr& source, const SoundEffectPtr& node)
    {
        stack.AddEffect(source);
        stack.AddEffect(node);
    }
    // Waits for the idle processor as well as for the node, because some tests use a temporary
    // Document that is destroyed at the end of the very statement that calls this.
    bool RunUntilProcessed(const SoundEffectPtr& node)
    {
        return TestMainLoop::Instance().RunUntil([&] { return node->IsProcessed() && !processor.IsBusy(); });
    }
    // Declared before the stack, which keeps a pointer to it: members are destroyed in reverse, so
    // the stack goes first and never points at a dead processor.
    EffectProcessor processor;
    EffectStack stack{&processor};
};

class SpeechEffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterFakeSpeechEngines();
        RegisterSpeechRecognitionEffect();
        PN::SetCacheFolder(scratch_.Path());
        // Two different tones, so that a mixed-up channel shows.
        const std::string wav = scratch_ / "stereo.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "16000", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                       "300", "sine", "500"}),
                  "");
        // sox decodes the file to bare 32-bit floats on its standard output, so the expected
        // samples don't depend on the project's own file reading.
        const PNTest::ToolResult raw = PNTest::RunTool({"sox", wav, "-t", "f32", "-"});
        ASSERT_EQ(raw.exitCode, 0);
        std::vector<float> interleaved(raw.out.size() / sizeof(float));
        std::memcpy(interleaved.data(), raw.out.data(), interleaved.size() * sizeof(float));
        // One second of stereo at 16000 Hz is 32000 interleaved floats. The loop below then sends
        // even indices to channel 0 and odd ones to channel 1.
        ASSERT_EQ(interleaved.size(), size_t(2 * kRate));
        channels_.assign(2, {});
        for (size_t i = 0; i < interleaved.size(); ++i)
            channels_[i % 2].push_back(interleaved[i]);
        source_ = boost::make_shared<SoundNode>(kRate, channels_);
        // One plain marker and two speech markers: a run that yields words must replace the latter
        // two and leave "Intro" alone.
        source_->SetMarkers(Markers({Marker(100, "Intro"), Word(500, "old"), Word(4000, "older")}, false));
    }
    // Points the cache away from the scratch folder before the fixture's members, that folder
    // among them, are destroyed.
    void TearDown() override { PN::SetCacheFolder(PN::TempPath()); }

    static TestMainLoop& Loop() { return TestMainLoop::Instance(); }

    PNTest::ScratchFolder scratch_;
    TestMainLoopScope loop_;
    std::vector<std::vector<float>> channels_;
    SoundEffectPtr source_;
};

} // namespace

TEST_F(SpeechEffectTest, TranscribesTheFirstChannelIntoSpeechMarkers)
{
    // Covers the naming and the order of markers: "hello" gets one quotation mark in front, the
    // text with quotes of its own gets two, and position 3000 occurs in both batches.
    SetFakeScript({FakeStep::Words({{1000, "hello"}, {2000, "say \"hi\""}, {3000, "a"}}),
                   FakeStep::Words({{3000, "b"}}, true)});
    auto node = boost::make_shared<SpeechRecognitionEffect>(source_, "fake-offline", false, "");
    EXPECT_EQ(node->Params().language, "en");
    EXPECT_EQ(node->ChannelCount(), 2);
    ASSERT_TRUE(Document(source_, node).RunUntilProcessed(node));
    const std::vector<FakeRunPtr> runs = FakeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->start, 0);
    ASSERT_EQ(runs[0]->channelCount, 1);
    EXPECT_EQ(ReadAll(*runs[0]->data), channels_[0]);
    // The node sounds as its source does.
    EXPECT_EQ(ReadAll(*node->MakeSoundData(false)), ReadAll(*source_->MakeSoundData(false)));
    // Inherited words give way, other markers stay; on equal positions the earlier batch comes first.
    EXPECT_EQ(List(*node), (std::vector<Marker>{Marker(100, "Intro"), Marker(1000, "\"hello"),
                                                Marker(2000, "\"\"say \"hi\""), Marker(3000, "\"a"),
                                                Marker(3000, "\"b")}));
    EXPECT_EQ(node->ProcessingError(), "");
    // Progress counts the samples of both channels, 2 × 16000 = 32000, although the recogniser
    // hears only one of them.
    EXPECT_EQ(node->SamplesProcessed(), 2 * PN::SampleTime(kRate));
    EXPECT_EQ(node->SamplesToProcess(), 2 * PN::SampleTime(kRate));
}

TEST_F(SpeechEffectTest, AStopAndRestartDuplicatesNoWord)
{
    SetFakeScript({FakeStep::Words({{1000, "one"}, {2000, "two"}}), FakeStep::HoldHere(),
                   FakeStep::Words({{3000, "three"}}, true)});
    auto node = boost::make_shared<SpeechRecognitionEffect>(source_, "fake-offline", false, "");
    Document document(source_, node);
    // The last word before the hold lies at frame 2000, which makes 4000 samples over two
    // channels. Waiting for this value stops the test at a known point, with both words delivered
    // and the third still held back.
    ASSERT_TRUE(Loop().RunUntil([&] { return node->SamplesProcessed() == 2 * 2000; }));
    EXPECT_FALSE(node->IsProcessed());
    EXPECT_FALSE(node->PendingEnsemble().Empty());

    document.stack.Undo(); // the processor stops the node
    ASSERT_EQ(FakeRuns().size(), 1u);
    // Checked without running the main loop in between: Undo itself must have stopped the
    // recogniser.
    EXPECT_TRUE(FakeRuns()[0]->Stopped());
    // Opened only after the stop, so that "three" can come from the second run alone, which meets
    // the same hold in the script.
    OpenFakeGate();
    document.stack.Redo();
    ASSERT_TRUE(document.RunUntilProcessed(node));
    ASSERT_EQ(FakeRuns().size(), 2u);
    // The new run starts at the last word's frame, not at 0, and the two words kept from the first
    // run must still be listed just once.
    EXPECT_EQ(FakeRuns()[1]->start, 2000);
    EXPECT_EQ(List(*node), (std::vector<Marker>{Marker(100, "Intro"), Word(1000, "one"), Word(2000, "two"),
                                                Word(3000, "three")}));
}

TEST_F(SpeechEffectTest, ANodeSavedHalfWayResumesWhereItStoppedKeepingItsWords)
{
    SetFakeScript({FakeStep::Words({{1000, "one"}, {2000, "two"}}), FakeStep::HoldHere(),
                   FakeStep::Words({{3000, "three"}}, true)});
    Serial::Value saved;
    {
        auto node = boost::make_shared<SpeechRecognitionEffect>(source_, "fake-offline", true, "de");
        Document document(source_, node);
        ASSERT_TRUE(Loop().RunUntil([&] { return node->SamplesProcessed() == 2 * 2000; }));
        node->Serialize(saved);
    }
    const Serial::MyConstValue value(saved);
    std::string id, model, language;
    bool useVad = false;
    // Preset to a value the checks below reject, so a member that was not read cannot pass for a
    // saved position.
    int64_t processed = -1;
    value.Member("id").Get(id);
    value.Member("model").Get(model);
    value.Member("use-vad").Get(useVad);
    value.Member("language").Get(language);
    value.Member("samples-processed").Get(processed);
    EXPECT_EQ(id, "speech-recognition");
    EXPECT_EQ(model, "fake-offline");
    EXPECT_TRUE(useVad);
    EXPECT_EQ(language, "de");
    // Compared in frames, against the 16000 of one channel. The exact value is left open here, but
    // the resumed run must start precisely at it.
    EXPECT_GT(processed, 0);
    EXPECT_LT(processed, PN::SampleTime(kRate));

    // The source is not part of what was saved; it is passed in again as the node's input, and the
    // old document is gone by now.
    SoundEffectPtr loaded = DeserializeEffect(saved, {source_});
    ASSERT_TRUE(loaded);
    OpenFakeGate();
    ASSERT_TRUE(Document(source_, loaded).RunUntilProcessed(loaded));
    ASSERT_EQ(FakeRuns().size(), 2u);
    EXPECT_EQ(FakeRuns()[1]->start, processed);
    EXPECT_EQ(List(*loaded), (std::vector<Marker>{Marker(100, "Intro"), Word(1000, "one"), Word(2000, "two"),
                                                  Word(3000, "three")}));
}

TEST_F(SpeechEffectTest, ASavedNodeLacksNoKey)
{
    Serial::Value saved;
    boost::make_shared<SpeechRecognitionEffect>(source_, "fake-offline", false, "")->Serialize(saved);
    for (const char* key : {"model", "use-vad", "language", "samples-processed"}) {
        Serial::Value broken = saved;
        // Each round takes a single key away, so every one of the four is shown to be required:
        // the load must give null and log an error rather than fall back on a default.
        broken.GetObject().erase(key);
        LogCapture log;
        EXPECT_FALSE(DeserializeEffect(broken, {source_})) << key;
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, "key not present in MyValue")) << key;
    }
}

TEST_F(SpeechEffectTest, AFailureEndsTheNodeProcessedWithItsText)
{
    // The first model fails after a word, which is kept and has already displaced the inherited
    // ones. The other two never get a recogniser, one having no engine and the other an
    // unavailable one, so the inherited words stay. In all three cases the node still ends up
    // processed.
    struct Case {
        const char* model;
        std::vector<FakeStep> script;
        std::string error;
        std::vector<Marker> markers;
    } cases[] = {
        {"fake-offline",
         {FakeStep::Words({{1000, "one"}}), FakeStep::Fail("The fake model failed.")},
         "The fake model failed.",
         {Marker(100, "Intro"), Word(1000, "one")}},
        {"nobody-offline", {}, SpeechRecognitionEffect::kNotAvailable, {Marker(100, "Intro"), Word(500, "old"),
                                                                         Word(4000, "older")}},
        {"gone-offline", {}, SpeechRecognitionEffect::kNotAvailable, {Marker(100, "Intro"), Word(500, "old"),
                                                                       Word(4000, "older")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SetFakeScript(c.script);
        LogCapture log;
        auto node = boost::make_shared<SpeechRecognitionEffect>(source_, c.model, false, "");
        ASSERT_TRUE(Document(source_, node).RunUntilProcessed(node));
        EXPECT_EQ(node->ProcessingError(), c.error);
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Effect processing failed: " + c.error));
        EXPECT_EQ(List(*node), c.markers);
    }
}
