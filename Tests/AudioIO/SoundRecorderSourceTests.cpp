// The recording as a source at the document's rate, on the process's input
// streamer with a back end the test drives. Reads happen after Stop, when the
// chain no longer waits for input.
#include "AudioIO/SoundRecorderSource.h"
#include "AudioIO/support/FakeInput.h"
#include "Platform/CrashReport/CrashReport.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using PN::RecordingGlitch;
using PN::SoundRecorder;
using PN::SoundRecorderSource;
using PNTest::FakeInput;

namespace {

// A mono input at `inputRate` feeds a recorder whose kept frames are read back through the source
// at `documentRate`. Constructing the rig already starts recording; a test then slices past the
// start-up, feeds frames, stops the source and reads. The error callback holds `this`, so a rig
// must stay where it was built.
struct SourceRig {
    PNTest::TestMainLoopScope loop;
    FakeInput input;
    std::shared_ptr<SoundRecorderSource> source;
    std::vector<std::string> errors;

    SourceRig(double documentRate, double inputRate, PN::SampleTime limit = 0, PN::SoundDataPtr preRoll = nullptr)
        : input(1, inputRate)
    {
        // The fake input has to be in place by now: a SoundRecorder's constructor throws when the
        // input stream has no channels or no rate.
        source = std::make_shared<SoundRecorderSource>(documentRate, std::vector<int>{0}, false, preRoll,
                                                       std::make_shared<SoundRecorder>());
        source->Record({}, limit, [this](const std::string& message) { errors.push_back(message); });
    }
    // Slices of the input's 50 ms start-up, which the recorder drops.
    void PastSkip(double inputRate)
    {
        // Five slices of 10 ms make exactly 50 ms at either rate: 5 × 480 = 2400 frames at 48000
        // Hz, 5 × 441 = 2205 at 44100 Hz.
        for (int i = 0; i < 5; ++i)
            input.Slice(int(inputRate / 100));
    }
    // Kept frames in slices of at most 512.
    void Feed(PN::SampleTime frames, float value)
    {
        // The step runs after the body, so both see the same remainder: 1000 frames go in as 512
        // and then 488, and 0 frames as no slice at all.
        for (; frames > 0; frames -= std::min<PN::SampleTime>(frames, 512))
            input.Slice(int(std::min<PN::SampleTime>(frames, 512)), value);
    }
    // Every read's length and every frame, until the end.
    std::vector<float> ReadAll(std::vector<int>& reads)
    {
        std::vector<float> all, block(4096);
        // A length of 0 is the end and leaves the loop. The input is mono, so a count of frames is
        // also the count of floats to copy.
        while (int n = source->GetSamples(block.data(), 4096)) {
            reads.push_back(n);
            all.insert(all.end(), block.begin(), block.begin() + n);
        }
        return all;
    }
};

// A pre-roll of 100 ms (4800 frames at 48000 Hz). What matters to the test that uses it is that
// there is a pre-roll, not how it sounds.
class Silence : public PN::SoundData {
public:
    Silence() : SoundData(48000, 1, 4800) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + count, 0.0f);
        return int(count);
    }
};

} // namespace

TEST(SoundRecorderSource, ReadersGetFiftyMillisecondBlocksAtTheDocumentRate)
{
    // A block is a twentieth of a second at the document's rate: 44100 / 20 = 2205 and 48000 / 20
    // = 2400.
    const struct Case {
        double documentRate, inputRate;
        int block;
        bool converted;
    } cases[] = {{44100, 48000, 2205, true}, {48000, 48000, 2400, false}};
    for (const Case& c : cases) {
        // The capture starts before the rig, because the converter is announced while the rig is
        // being built.
        PNTest::LogCapture log;
        SourceRig rig(c.documentRate, c.inputRate);
        EXPECT_EQ(log.Has(PN::LogLevel::Info, "Using sample rate converter: 48000 -> 44100"), c.converted)
            << c.documentRate;
        EXPECT_EQ(rig.source->FrameRate(), c.documentRate);
        EXPECT_EQ(rig.source->DeviceFrameRate(), c.inputRate);
        rig.PastSkip(c.inputRate);
        rig.Feed(PN::SampleTime(c.inputRate), 0.25f); // one second
        // Counted in input frames, not the document's: 48000 for the one second even where the
        // readers get 44100.
        EXPECT_EQ(rig.source->SamplesRecorded(), PN::SampleTime(c.inputRate));
        rig.source->Stop();
        EXPECT_FALSE(rig.source->IsRecording());
        EXPECT_EQ(rig.source->SamplesRecorded(), PN::SampleTime(c.inputRate)) << "kept after Stop";

        std::vector<int> reads;
        const std::vector<float> all = rig.ReadAll(reads);
        ASSERT_FALSE(reads.empty()) << c.documentRate;
        // The last read is left out, since it may be shorter than a block.
        for (size_t i = 0; i + 1 < reads.size(); ++i)
            ASSERT_EQ(reads[i], c.block) << c.documentRate << " Hz, read " << i;
        EXPECT_NEAR(double(all.size()), c.documentRate, 2) << "one second at the document's rate";
        // The sample in the middle lies far from the converter's edges. Without a converter the
        // tolerance is 0: the value must come through unchanged.
        EXPECT_NEAR(all[all.size() / 2], 0.25f, c.converted ? 1e-3 : 0) << c.documentRate;
        EXPECT_EQ(rig.source->GetSamples(std::vector<float>(16).data(), 16), 0) << "the end stays the end";
    }
}

// The recorder's limit is the source's in input frames, rounded up after the
// ratio of the rates.
TEST(SoundRecorderSource, TheLimitIsConvertedToTheInputRateAndRoundedUp)
{
    // 1000 document frames are 1000 × 48000 / 44100 = 1088.4 input frames, so the limit is 1089.
    // The full second pins 48001, one above the exact 48000.
    const struct Case {
        PN::SampleTime limit;
        PN::SampleTime recorderLimit;
    } cases[] = {{44100, 48001}, {1000, 1089}};
    for (const Case& c : cases) {
        SourceRig rig(44100, 48000, c.limit);
        rig.PastSkip(48000);
        // Stopping one frame short and then adding a single frame pins the limit to the exact
        // frame. The start-up slices do not count towards it.
        rig.Feed(c.recorderLimit - 1, 0.25f);
        EXPECT_FALSE(rig.source->LimitReached()) << c.limit;
        rig.Feed(1, 0.25f);
        EXPECT_TRUE(rig.source->LimitReached()) << c.limit;
    }
}

TEST(SoundRecorderSource, AnInputRateChangeGoesOnWithANewRecorder)
{
    SourceRig rig(44100, 48000);
    // Compared with its later value rather than with 0, since earlier tests in this process may
    // have raised the count.
    const int changesBefore = PN::InputRateChangeCount();
    rig.PastSkip(48000);
    rig.Feed(2400, 0.25f);
    rig.input.Slice(2400, 0.25f, 64); // a glitch at recorded frame 2400, input frame 4800
    EXPECT_EQ(rig.source->SamplesRecorded(), 4800);

    rig.input.Replace(1, 44100);
    // The change is handled on the main loop, so the test has to run it before it looks at the
    // source.
    ASSERT_TRUE(rig.loop->RunUntil([&] { return PN::InputRateChangeCount() > changesBefore; }));
    // The message is evaluated only when the expectation fails, and then there is a first error to
    // show.
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
    EXPECT_EQ(rig.source->DeviceFrameRate(), 44100);
    EXPECT_TRUE(rig.source->IsRecording());
    // Counts made at the old rate are restated at the new one: 4800 × 44100 / 48000 = 4410, and
    // likewise 7200 becomes 6615.
    EXPECT_EQ(rig.source->SamplesRecorded(), 4410) << "4800 frames at 48 kHz";
    EXPECT_EQ(rig.source->SamplesSeen(), 6615) << "7200 frames at 48 kHz";

    rig.PastSkip(44100);
    rig.Feed(4410, -0.5f);
    EXPECT_EQ(rig.source->SamplesRecorded(), 8820);
    std::vector<RecordingGlitch> glitches;
    ASSERT_TRUE(rig.source->TakeGlitches(glitches));
    ASSERT_EQ(glitches.size(), 1u);
    EXPECT_EQ(glitches[0].inputPos, 4410) << "4800 at 48 kHz";
    EXPECT_EQ(glitches[0].outputPos, 2205) << "2400 at 48 kHz";
    // The positions are converted to the new rate, but `delta` stays as the input gave it.
    EXPECT_EQ(glitches[0].delta, 64.0);
    rig.input.Slice(441, -0.5f, 10);
    glitches.clear();
    ASSERT_TRUE(rig.source->TakeGlitches(glitches));
    // 6615 seen before the change, 2205 in the new recorder's own start-up and 4410 fed since:
    // 13230.
    EXPECT_EQ(glitches[0].inputPos, 6615 + 2205 + 4410) << "the new recorder's, after the old ones";
    EXPECT_EQ(glitches[0].outputPos, 8820);
    rig.source->Stop();
    EXPECT_EQ(rig.source->SamplesRecorded(), 8820 + 441);

    std::vector<int> reads;
    const std::vector<float> all = rig.ReadAll(reads);
    // With the next line this allows 9261 to 9263 frames: none may be missing, and the converter
    // may add up to two.
    ASSERT_GE(all.size(), 4410u + 4410 + 441);
    EXPECT_NEAR(double(all.size()), 4410 + 4410 + 441, 2);
    EXPECT_NEAR(all[2000], 0.25f, 1e-3) << "the old chain's frames first";
    // Counted back from the end, because the converted part may vary by a frame or two. The new
    // chain's 4410 + 441 = 4851 frames are already at the document's rate, so they must match
    // exactly.
    for (size_t i = all.size() - 4851; i < all.size(); ++i)
        ASSERT_EQ(all[i], -0.5f) << "then the new chain's, frame " << i;
}

TEST(SoundRecorderSource, ARateChangeEndsARecordingWithALimitOrAPreRoll)
{
    const struct Case {
        const char* name;
        PN::SampleTime limit;
        bool preRoll;
    } cases[] = {{"a limit", 44100, false}, {"a pre-roll", 0, true}};
    for (const Case& c : cases) {
        SourceRig rig(44100, 48000, c.limit, c.preRoll ? std::make_shared<Silence>() : nullptr);
        rig.PastSkip(48000);
        rig.input.Replace(1, 44100);
        // The error arrives through the main loop, and waiting for it also shows that the change
        // has been handled.
        ASSERT_TRUE(rig.loop->RunUntil([&] { return !rig.errors.empty(); })) << c.name;
        EXPECT_EQ(rig.errors, std::vector<std::string>{"The input sample rate changed from 48000 to 44100 Hz."})
            << c.name;
        EXPECT_EQ(rig.source->DeviceFrameRate(), 48000) << c.name << ": the old recorder stays";
    }
}

TEST(SoundRecorderSource, AStopBeforeAnyInputIsReportedToTheCrashReporter)
{
    PNTest::ScratchFolder folder;
    PN::CrashReport::Options options;
    options.databasePath = folder / "crash-db";
    ASSERT_TRUE(PN::CrashReport::Init(options));
    {
        // The rig has a scope of its own, so the source is gone before the captured events are
        // read.
        SourceRig rig(44100, 48000);
        rig.source->Stop();
        EXPECT_EQ(rig.source->SamplesSeen(), 0);
        std::vector<int> reads;
        EXPECT_TRUE(rig.ReadAll(reads).empty());
    }
    // The events are copied and the reporter closed before the assertions, so that a failing one
    // cannot leave the reporter running for later tests.
    const auto events = PN::CrashReport::CapturedEvents();
    PN::CrashReport::Close();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Recorder didn't see any sample.");
    EXPECT_EQ(events[0].level, "error");
}
