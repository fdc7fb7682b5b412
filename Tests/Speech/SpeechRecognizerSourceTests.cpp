// The recording tee: the frames pass through while one channel feeds a
// real-time recogniser, whose words reach the callbacks on the main thread.

#include "Speech/SpeechRecognizerSource.h"

#include "EffectStack/support/GraphTesting.h"
#include "SoundFile/SoundDataSource.h"
#include "Speech/support/FakeSpeechEngine.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Pulls a two-channel ramp through the tee in slices and checks both of its sides: the frames that
// come out and the samples the fake recogniser was fed. Words return through two callbacks, one
// given the firm batches, the other the whole list so far with any tentative words at its end.
// After FinishInput the flush waits until the recording has been read to its end and the
// recogniser has finished or failed; without a recogniser it comes at once. The last test moves
// the reading to a second thread to let it overlap with a failure.
constexpr PN::SampleTime kFrames = 3 * 4096 + 1000;
// The 13288 frames don't divide evenly: three full slices leave a short one of 1000 frames, so the
// end of the recording falls inside a slice.
constexpr PN::SampleTime kSlice = 4096;

using Batches = std::vector<std::vector<SpeechSegment>>;

class TeeTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFakeSpeechEngines(); }

    static TestMainLoop& Loop() { return TestMainLoop::Instance(); }

    // Taps channel 1, so that a tee which simply took the first channel would be caught. The
    // callbacks write into the fixture, which outlives the tees because those are locals of the
    // tests.
    std::unique_ptr<SpeechRecognizerSource> MakeTee(const std::string& model)
    {
        source_ = std::make_shared<SoundDataSource>(data_, false, 0);
        return std::make_unique<SpeechRecognizerSource>(
            source_, 1, model, false, "", [this](const auto& batch) { segments_.push_back(batch); },
            [this](const auto& all) { allSegments_.push_back(all); });
    }

    // Reads the tee to its end in slices; every slice must be the source's frames.
    void ReadThrough(SpeechRecognizerSource& tee)
    {
        std::vector<float> slice(size_t(kSlice * 2));
        PN::SampleTime at = 0;
        for (;;) {
            const int n = tee.GetSamples(slice.data(), kSlice);
            if (n == 0)
                break;
            // Frames are interleaved: channel 1 of frame 5 is at index 11. A failed ASSERT_EQ
            // leaves only this helper, and the calling test carries on.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(slice[size_t(i * 2 + c)], data_->At(c, at + i)) << "frame " << at + i;
            at += n;
        }
        EXPECT_EQ(at, kFrames);
    }

    std::vector<float> Channel(int c) const
    {
        std::vector<float> out;
        for (PN::SampleTime f = 0; f < kFrames; ++f)
            out.push_back(data_->At(c, f));
        return out;
    }

    TestMainLoopScope loop_;
    std::shared_ptr<MemoryData> data_ = std::make_shared<MemoryData>(48000, RampChannels(2, kFrames));
    SoundSourcePtr source_;
    Batches segments_, allSegments_;
    int flushes_ = 0;
};

} // namespace

TEST_F(TeeTest, FeedsOneChannelAndCommitsOnlyFirmBatches)
{
    SetFakeScript({FakeStep::AfterInput(), FakeStep::Words({{100, "one"}}),
                   FakeStep::Words({{200, "two?"}}, false, true), FakeStep::Words({{300, "three"}}, true)});
    auto tee = MakeTee("fake-live");
    ASSERT_TRUE(tee->IsRecognizing());
    ReadThrough(*tee);
    tee->FinishInput([this] { ++flushes_; });
    EXPECT_EQ(flushes_, 0);
    ASSERT_TRUE(Loop().RunUntil([&] { return flushes_ > 0; }));
    // Runs whatever is still queued, so that a second flush would be counted before the check for
    // exactly one.
    Loop().Settle();

    ASSERT_EQ(FakeRuns().size(), 1u);
    const FakeRun& run = *FakeRuns()[0];
    EXPECT_EQ(run.channelCount, 1);
    EXPECT_EQ(run.frameRate, 48000);
    EXPECT_EQ(run.Fed(), Channel(1));
    EXPECT_EQ(segments_, (Batches{{{100, "one"}}, {{300, "three"}}}));
    // "two?" is tentative: it appears in the whole list, never in the firm batches, and is dropped
    // when "three" arrives.
    EXPECT_EQ(allSegments_, (Batches{{{100, "one"}}, {{100, "one"}, {200, "two?"}}, {{100, "one"}, {300, "three"}}}));
    EXPECT_EQ(flushes_, 1);
    EXPECT_FALSE(tee->IsRecognizing());
}

// The stop comes while the recording's last frames are still on their way to
// the reader: they are heard too, and the flush waits for the end.
TEST_F(TeeTest, FramesReadAfterTheStopAreHeardBeforeTheEnd)
{
    SetFakeScript({FakeStep::AfterInput(), FakeStep::Words({{300, "three"}}, true)});
    auto tee = MakeTee("fake-live");
    std::vector<float> slice(size_t(kSlice * 2));
    ASSERT_EQ(tee->GetSamples(slice.data(), kSlice), kSlice);
    tee->FinishInput([this] { ++flushes_; });
    // Gives a premature flush the chance to show; without it the check for 0 would prove little.
    Loop().Settle();
    EXPECT_EQ(flushes_, 0) << "flushed before the recording's end was read";
    PN::SampleTime read = kSlice;
    for (int n; (n = tee->GetSamples(slice.data(), kSlice)) > 0;)
        read += n;
    EXPECT_EQ(read, kFrames);
    ASSERT_TRUE(Loop().RunUntil([&] { return flushes_ > 0; }));
    // Includes the 9192 frames read after FinishInput (13288 − 4096).
    EXPECT_EQ(FakeRuns()[0]->Fed(), Channel(1));
    EXPECT_EQ(segments_, (Batches{{{300, "three"}}}));
}

TEST_F(TeeTest, AnErrorEndsRecognitionAndFlushes)
{
    // No batch here is marked final, so the error alone has to bring about the flush, and the word
    // delivered before it is kept.
    SetFakeScript({FakeStep::Words({{100, "one"}}), FakeStep::AfterInput(), FakeStep::Fail("Lost the model.")});
    auto tee = MakeTee("fake-live");
    ReadThrough(*tee);
    tee->FinishInput([this] { ++flushes_; });
    ASSERT_TRUE(Loop().RunUntil([&] { return flushes_ > 0; }));
    EXPECT_EQ(segments_, (Batches{{{100, "one"}}}));
    EXPECT_FALSE(tee->IsRecognizing());
}

TEST_F(TeeTest, WithoutARecognizerItPassesThroughAndFlushesAtOnce)
{
    for (const char* model : {"nobody-live", "gone-live"}) {
        SCOPED_TRACE(model);
        SetFakeScript({});
        auto tee = MakeTee(model);
        EXPECT_FALSE(tee->IsRecognizing());
        ReadThrough(*tee);
        // Reset for each model, since the fixture's counter goes on from the round before. The
        // count must be 1 straight after the call, with no turn of the main loop.
        flushes_ = 0;
        tee->FinishInput([this] { ++flushes_; });
        EXPECT_EQ(flushes_, 1);
    }
}

TEST_F(TeeTest, AChannelTheSourceLacksIsRefused)
{
    auto source = std::make_shared<SoundDataSource>(data_, false, 0);
    // Channels count from 0, so 2 is the first one a stereo source lacks.
    EXPECT_THROW(SpeechRecognizerSource(source, 2, "fake-live", false, "", {}, {}), std::invalid_argument);
    EXPECT_THROW(SpeechRecognizerSource(source, -1, "fake-live", false, "", {}, {}), std::invalid_argument);
}

TEST_F(TeeTest, AnErrorReleasedWhileTheRecordingIsReadIsSafe)
{
    // Repeated because the threads meet differently each time; one round could miss the moment
    // when the recogniser is let go during a read.
    for (int round = 0; round < 20; ++round) {
        SetFakeScript({FakeStep::Fail("Lost the model.")});
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        // Never returns 0, so the reader stays busy in GetSamples however long the error takes to
        // reach the main thread.
        auto endless = std::make_shared<CallbackSoundSource>(48000, 2, [](float* out, PN::SampleTime n) {
            std::fill(out, out + n * 2, 0.25f);
            return int(n);
        });
        auto tee = std::make_unique<SpeechRecognizerSource>(endless, 0, "fake-live", false, "",
                                                            SpeechRecognizerSource::SegmentsCallback(),
                                                            SpeechRecognizerSource::SegmentsCallback());
        std::thread reader([&] {
            std::vector<float> slice(size_t(kSlice * 2));
            while (!stop) {
                tee->GetSamples(slice.data(), kSlice);
                ++reads;
            }
        });
        ASSERT_TRUE(Loop().RunUntil([&] { return !tee->IsRecognizing(); }));
        const int before = reads;
        // Reading must go on after recognition has ended. Asking for three more reads makes sure
        // that some began after the end, not just the one that was already under way.
        ASSERT_TRUE(Loop().RunUntil([&] { return reads > before + 2; }));
        stop = true;
        // The reader uses the tee and both counters by reference, so it has to finish before they
        // go out of scope.
        reader.join();
        Loop().Settle(); // a recogniser the reader let go last ends here
    }
}
