// Computed nodes driven by hand on the main thread, as the processor drives
// them: progress on the concatenated area timeline and its overview, failure,
// pausing, reading before the cache is complete, and the saved form.

#include "EffectStack/CachedSoundEffect.h"
#include "EffectStack/EffectRegistry.h"
#include "EffectStack/support/CachedTesting.h"
#include "EffectStack/support/GraphTesting.h"
#include "PreviewCache/CacheCache.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstring>
#include <fstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// A million frames take the filler three reads over a whole-length area: 409600, 409600 and
// 180800. A gate or failure placed in the second read therefore leaves exactly one finished block
// behind it.
constexpr PN::SampleTime kFrames = 1000000;
constexpr PN::SampleTime kBlock = 409600; // what the filler reads at a time

// Starts a node and takes its progress as the processor would, on this (the main) thread.
class Driver {
public:
    // node_ is declared before taken_, so it is already set when taken_ asks it for the channel
    // count. Swapping the two members would call through an empty pointer.
    explicit Driver(SoundEffectPtr node) : node_(std::move(node)), taken_(node_->ChannelCount()) {}
    void Start()
    {
        // The callback keeps a bare pointer to this driver, so the node has to be stopped before
        // the driver goes away.
        node_->StartProcessing([this] { ++notices_; });
    }
    void Stop() { node_->StopProcessing(); }
    // Takes every notice until `done` holds.
    bool RunUntil(const std::function<bool()>& done)
    {
        // The condition runs again and again while the main loop turns. Several notices that
        // arrived since the last look are answered by one UpdateCache, and progress is taken
        // before `done` is asked, so `done` sees the newest state.
        return TestMainLoop::Instance().RunUntil([&] {
            if (notices_ > seen_) {
                seen_ = notices_;
                taken_.Add(last_ = node_->UpdateCache());
            }
            return done();
        });
    }
    // Takes progress without waiting for a notice, for a node that has been stopped and no longer
    // sends any.
    void Poll() { taken_.Add(last_ = node_->UpdateCache()); }
    bool RunToEnd()
    {
        // A node whose computation failed also counts as processed, so a true result only means
        // that nothing more will come. Tests that care about success look at the samples or at
        // ProcessingError.
        return RunUntil([&] { return node_->IsProcessed(); });
    }
    const MCEnsemble& Taken() const { return taken_; }
    const MCEnsemble& Last() const { return last_; }

private:
    SoundEffectPtr node_;
    int notices_ = 0;
    int seen_ = 0;
    // taken_ gathers every range reported so far, while last_ is replaced by each report.
    // Comparing taken_ with the area shows that nothing was left out, and last_ shows what the
    // final report alone asked to redraw.
    MCEnsemble taken_;
    MCEnsemble last_;
};

class CachedNodeTest : public ::testing::Test {
protected:
    // The cache folder is a global setting. TearDown runs before scratch_ is destroyed, so later
    // tests never inherit a path into this test's folder.
    void SetUp() override { PN::SetCacheFolder(scratch_.Path()); }
    void TearDown() override { PN::SetCacheFolder(PN::TempPath()); }

    // 2 channels: channel 0 computed at [100000, 500000) and [600000, 1000000),
    // channel 1 at [0, 300000).
    static MCEnsemble TwoRangeArea()
    {
        // The channels differ in length on purpose: laid end to end, channel 0 has 800000 frames
        // and channel 1 has 300000. Position 400000 on that timeline is frame 600000 of channel 0,
        // because the gap is skipped.
        MCEnsemble area(2);
        area.Channel(0).Add(Range{100000, 500000});
        area.Channel(0).Add(Range{600000, 1000000});
        area.Channel(1).Add(Range{0, 300000});
        return area;
    }

    // What the node should give: the source halved inside the area.
    static std::vector<float> Expected(const MCEnsemble& area, PN::SampleTime frames)
    {
        // Samples are interleaved, so frame f of channel c sits at f * 2 + c. Ranges are
        // half-open: with [100000, 500000), frame 499999 is halved and frame 500000 is the plain
        // tone.
        std::vector<float> out(static_cast<size_t>(frames * 2));
        for (int c = 0; c < 2; ++c)
            for (PN::SampleTime f = 0; f < frames; ++f) {
                bool inside = false;
                for (const Range& r : area.Channel(c).Ranges())
                    inside = inside || (f >= r.begin && f < r.end);
                const float v = ToneData::Tone(c, f);
                out[static_cast<size_t>(f * 2 + c)] = inside ? v * 0.5f : v;
            }
        return out;
    }

    static std::string ReadBytes(const std::string& path) { return PNTest::ReadFile(path); }

    // The halving of the whole of a fresh source, as a random-access or a streaming node.
    static SoundEffectPtr WholeHalving(bool streaming, const ComputationPtr& work)
    {
        // Each call makes its own source, so cases run one after the other share no state through
        // it. The streaming node is given no area, while the random-access one is told to cover
        // both channels in full.
        auto source = boost::make_shared<ToneNode>(2, 48000, kFrames, true);
        if (streaming)
            return boost::make_shared<StreamingHalvingEffect>(source, work);
        return boost::make_shared<HalvingEffect>(source, WholeOf(2, kFrames), work);
    }

    PNTest::ScratchFolder scratch_;
    TestMainLoopScope loop_;
};

// The frames of the node's samples that differ from `expected`, as a count.
size_t Differences(const std::vector<float>& a, const std::vector<float>& b)
{
    // Vectors of unequal length start from the larger size, so they can never count as equal:
    // lengths 3 and 5 give at least 5. Samples are compared bit by bit, which means 0.0 and -0.0
    // differ and no rounding is forgiven.
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    return n;
}

std::vector<float> ChannelOf(const std::vector<float>& interleaved, int channel)
{
    // Works for two interleaved channels only, as the halved size and the step of 2 show.
    std::vector<float> out(interleaved.size() / 2);
    for (size_t f = 0; f < out.size(); ++f)
        out[f] = interleaved[f * 2 + static_cast<size_t>(channel)];
    return out;
}

} // namespace

// Stops the computation after one block to check the mapping from timeline to area, the counts and
// the overview halfway, then lets it finish and checks the same things for the complete node.
TEST_F(CachedNodeTest, ProgressMapsTheConcatenatedTimelineOntoTheArea)
{
    auto source = boost::make_shared<ToneNode>(2, 48000, kFrames, true);
    auto work = std::make_shared<Computation>();
    work->SetGate(500000); // inside the filler's second block
    auto node = boost::make_shared<HalvingEffect>(source, TwoRangeArea(), work);
    Driver driver(node);
    driver.Start();
    ASSERT_TRUE(work->WaitUntilHeld());
    // The gate holds the second block back, so the position rests at 409600 and can be compared
    // for equality. Without it the filler could run past before the main loop looked.
    ASSERT_TRUE(driver.RunUntil([&] { return node->LastValidPos() == kBlock; }));

    // The first block reaches 9600 frames into channel 0's second range, and
    // past all of channel 1's.
    MCEnsemble expectedTaken(2);
    // Of the 409600 frames done, channel 0 uses 400000 for its first range and the other 9600 for
    // its second, which ends at 600000 + 9600 = 609600. Channel 1 needed only 300000, so it is
    // complete.
    expectedTaken.Channel(0).Add(Range{100000, 500000});
    expectedTaken.Channel(0).Add(Range{600000, 609600});
    expectedTaken.Channel(1).Add(Range{0, 300000});
    EXPECT_EQ(driver.Taken(), expectedTaken);
    MCEnsemble pending(2);
    pending.Channel(0).Add(Range{609600, 1000000});
    EXPECT_EQ(node->UnprocessedArea(), pending);
    EXPECT_EQ(node->PendingEnsemble(), pending);
    EXPECT_FALSE(node->IsProcessed());
    // Both counts follow the longest channel multiplied by the number of channels: 409600 * 2 done
    // out of 800000 * 2. Channel 1's shorter area does not reduce them.
    EXPECT_EQ(node->SamplesProcessed(), kBlock * 2);
    EXPECT_EQ(node->SamplesToProcess(), 800000 * 2);

    // The overview: computed frames where computed, the dependency's elsewhere.
    node->BuildPreviewCache();
    const MCCache shown = node->GetPreviewCache();
    MCEnsemble computedSoFar = expectedTaken;
    // Using the ranges taken so far as the area gives halved samples where the node has computed
    // and the plain tone beyond, for instance from frame 609600 on in channel 0.
    const std::vector<float> partial = Expected(computedSoFar, kFrames);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> samples = ChannelOf(partial, c);
        std::string why;
        EXPECT_TRUE(SameOverview(shown[c], FreshTree(samples.data(), kFrames), why, 1)) << "channel " << c << ": " << why;
    }

    // The gate has to open before the loop waits for the end, since the filler is still held
    // inside its second block.
    work->Open();
    ASSERT_TRUE(driver.RunToEnd());
    EXPECT_EQ(driver.Taken(), TwoRangeArea());
    EXPECT_TRUE(node->UnprocessedArea().Empty());
    EXPECT_EQ(node->SamplesProcessed(), node->SamplesToProcess());
    node->StopProcessing();

    const std::vector<float> expected = Expected(TwoRangeArea(), kFrames);
    EXPECT_EQ(Differences(ReadAll(*node->MakeSoundData(false)), expected), 0u);
    // The node's own trees hold the computed frames end to end.
    const MCEnsemble area = TwoRangeArea();
    // These trees run on the concatenated timeline, not on the sound's own: channel 0's has 800000
    // frames and channel 1's 300000, with no room for the gaps. The overview checked afterwards
    // spans all 1000000 frames.
    for (int c = 0; c < 2; ++c) {
        std::vector<float> concatenated;
        for (const Range& r : area.Channel(c).Ranges())
            for (PN::SampleTime f = r.begin; f < r.end; ++f)
                concatenated.push_back(ToneData::Tone(c, f) * 0.5f);
        std::string why;
        EXPECT_TRUE(SameOverview(node->UpdatedCache()[c],
                                 FreshTree(concatenated.data(), static_cast<PN::SampleTime>(concatenated.size())), why))
            << "channel " << c << ": " << why;
    }
    // The overview built earlier showed the half-finished state, so it is built again before being
    // compared with the complete sound.
    node->BuildPreviewCache();
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> samples = ChannelOf(expected, c);
        std::string why;
        EXPECT_TRUE(SameOverview(node->GetPreviewCache()[c], FreshTree(samples.data(), kFrames), why, 1))
            << "channel " << c << ": " << why;
    }
}

TEST_F(CachedNodeTest, AnEmptyAreaIsTheDependency)
{
    auto source = boost::make_shared<ToneNode>(2, 48000, 5000, true);
    auto node = boost::make_shared<HalvingEffect>(source, MCEnsemble(2));
    // With no range in either channel there is nothing to count, yet the node still goes through a
    // normal start and must report itself processed, or the wait below would not end well.
    EXPECT_EQ(node->SamplesToProcess(), 0);
    Driver driver(node);
    driver.Start();
    ASSERT_TRUE(driver.RunToEnd());
    node->StopProcessing();
    EXPECT_EQ(Differences(ReadAll(*node->MakeSoundData(false)), ReadAll(*source->MakeSoundData(false))), 0u);
    node->BuildPreviewCache();
    std::string why;
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(SameOverview(node->GetPreviewCache()[c], source->GetPreviewCache()[c], why)) << why;
}

// Runs the same failure through both kinds of node. They agree on the error text, the last valid
// position and the remaining area, but differ in how the overview shows the part that was not
// computed.
TEST_F(CachedNodeTest, AFailureKeepsItsTextAndLeavesTheRestUncomputed)
{
    LogCapture log;
    struct Case {
        bool streaming;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streaming ? "streaming node" : "random-access node");
        auto work = std::make_shared<Computation>();
        // Frame 500000 lies in the second block, [409600, 819200). The whole block is lost with
        // it: the valid position stays at 409600 and does not creep up to the failing frame.
        work->failAt = 500000;
        work->failureText = "The plug-in crashed at 500000.";
        SoundEffectPtr node = WholeHalving(c.streaming, work);
        Driver driver(node);
        driver.Start();
        ASSERT_TRUE(driver.RunToEnd());
        node->StopProcessing();
        // The position and the remaining area are asked of the CachedSoundEffect, whereas the
        // error text is available from any SoundEffect pointer.
        auto* cached = dynamic_cast<CachedSoundEffect*>(node.get());
        EXPECT_EQ(node->ProcessingError(), "The plug-in crashed at 500000.");
        EXPECT_EQ(cached->LastValidPos(), kBlock);
        MCEnsemble rest(2);
        rest.Channel(0).Add(Range{kBlock, kFrames});
        rest.Channel(1).Add(Range{kBlock, kFrames});
        EXPECT_EQ(cached->UnprocessedArea(), rest);

        // Never computed: void in the overview and redrawn, for a node that can say where.
        node->BuildPreviewCache();
        const std::vector<float> computed = Expected(WholeOf(2, kFrames) , kFrames);
        for (int ch = 0; ch < 2; ++ch) {
            // Starts from the sound with every frame halved and puts the plain tone back from
            // frame 409600 on. That is already the streaming node's expected overview; the
            // random-access one is changed further below.
            std::vector<float> samples = ChannelOf(computed, ch);
            for (PN::SampleTime f = kBlock; f < kFrames; ++f)
                samples[static_cast<size_t>(f)] = ToneData::Tone(ch, f); // the dependency shows through
            CacheNodePtr expected = FreshTree(samples.data(), kFrames);
            if (!c.streaming) {
                // Erasing the tail and inserting a void of the same length, 1000000 - 409600 =
                // 590400 frames, keeps the tree as long as the sound while marking that part as
                // having no samples.
                expected = expected->Erase(expected, kBlock, kFrames);
                expected = expected->InsertVoid(expected, kBlock, kFrames - kBlock);
            }
            std::string why;
            EXPECT_TRUE(SameOverview(node->GetPreviewCache()[ch], expected, why, 1)) << "channel " << ch << ": " << why;
        }
        if (!c.streaming) {
            // The last report may cover other frames as well, so it is cut down to the uncomputed
            // part before the comparison. What matters is that all of that part is in it.
            MCEnsemble redrawn = driver.Last();
            redrawn.Intersect(rest);
            EXPECT_EQ(redrawn, rest) << "the last report redraws the uncomputed part";
        }

        // Outside playback, the computed part reads back; the rest is never silence.
        SoundDataPtr data = node->MakeSoundData(false);
        // Exactly the finished block is read, and index 2 * 1000 + 1 picks channel 1 at frame
        // 1000. The halved value shows that the failure did not spoil what came before it.
        std::vector<float> head(static_cast<size_t>(kBlock * 2));
        EXPECT_EQ(data->GetSamples(head.data(), 0, kBlock), kBlock);
        EXPECT_FLOAT_EQ(head[2 * 1000 + 1], ToneData::Tone(1, 1000) * 0.5f);
        std::vector<float> tail(2 * 1000);
        try {
            // Frames 499500 to 500499 lie beyond the finished block and cross the failing frame,
            // so the file does not hold them and computing them would fail again. The exception
            // has to carry the original failure text.
            data->GetSamples(tail.data(), 499500, 1000);
            ADD_FAILURE() << "reading the uncomputed part gave samples";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("The plug-in crashed at 500000."), std::string::npos) << e.what();
        }
    }
    // Checked once after the loop, so it holds if either kind of node logged the failure.
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Rendering a sound failed"));
}

// Stops a node in the middle of a block, checks that it really rests, and starts it again. The
// running count of computed frames is what reveals a frame that was skipped or done twice.
TEST_F(CachedNodeTest, PausingAndResumingComputesEveryFrameOnce)
{
    struct Case {
        bool streaming;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streaming ? "streaming node" : "random-access node");
        auto work = std::make_shared<Computation>();
        // Frame 410600 is 1000 frames into the second block, so the first block is finished and a
        // read is under way when the stop arrives.
        work->SetGate(kBlock + 1000);
        SoundEffectPtr node = WholeHalving(c.streaming, work);
        auto* cached = dynamic_cast<CachedSoundEffect*>(node.get());
        Driver driver(node);
        driver.Start();
        ASSERT_TRUE(work->WaitUntilHeld());
        // The stop does not wait for the read in flight: it returns with the gate still closed.
        driver.Stop();
        EXPECT_TRUE(work->IsHeld());
        if (c.streaming) { // the stop has reached the reader before it goes on
            ASSERT_TRUE(work->WaitUntilStopSeen());
        }
        work->Open();
        FlushFillerRequests(); // the filler has stopped and published what it read
        // A stopped node's notices go to no one: its progress is taken by asking.
        driver.Poll();
        // The position equals the frames computed, so the work of the interrupted read is kept and
        // not thrown away. Being above 409600 proves that part of the second block was added.
        const PN::SampleTime paused = cached->LastValidPos();
        EXPECT_EQ(paused, work->framesComputed.load());
        EXPECT_GT(paused, kBlock);
        if (c.streaming) { // the read in flight ended within its slice, not its block
            EXPECT_LT(paused, 2 * kBlock);
        }
        // Paused: nothing more is computed.
        TestMainLoop::Instance().RunUntil([] { return false; }, std::chrono::milliseconds(300));
        driver.Poll();
        EXPECT_EQ(cached->LastValidPos(), paused);
        EXPECT_EQ(work->framesComputed.load(), paused);

        driver.Start(); // the same filler goes on from where it stopped
        ASSERT_TRUE(driver.RunToEnd());
        node->StopProcessing();
        // The count covers both runs. Exactly 1000000 means the second start went on at the paused
        // position; a restart from zero would have added the paused frames a second time.
        EXPECT_EQ(work->framesComputed.load(), kFrames);
        EXPECT_EQ(driver.Taken(), WholeOf(2, kFrames));
        EXPECT_EQ(Differences(ReadAll(*node->MakeSoundData(false)), Expected(WholeOf(2, kFrames), kFrames)), 0u);
    }
}

// Holds a random-access and a streaming node part of the way and reads both. The first can compute
// missing frames on demand, the second can only refuse until its stream has delivered them.
TEST_F(CachedNodeTest, ReadingBeforeTheCacheIsCompleteNeverGivesSilence)
{
    auto source = boost::make_shared<ToneNode>(2, 48000, kFrames, true);
    auto work = std::make_shared<Computation>();
    work->SetGate(kBlock + 1000);
    auto node = boost::make_shared<HalvingEffect>(source, TwoRangeArea(), work);
    auto streamingWork = std::make_shared<Computation>();
    streamingWork->SetGate(kBlock + 1000);
    auto streaming = boost::make_shared<StreamingHalvingEffect>(source, streamingWork);
    // Each node gets its own work and gate, so both are held independently of each other while
    // they share one source.
    Driver driver(node), streamingDriver(streaming);
    driver.Start();
    streamingDriver.Start();
    ASSERT_TRUE(work->WaitUntilHeld());
    ASSERT_TRUE(streamingWork->WaitUntilHeld());
    ASSERT_TRUE(driver.RunUntil([&] { return node->LastValidPos() == kBlock; }));

    // Exports and analyses read outside playback: what the file lacks is computed.
    const int64_t shortReads = IncompleteCacheReadCount();
    // The count of short reads is noted before the read and must be the same after it: a read
    // outside playback has to fill what the file lacks, not return it as incomplete.
    const std::vector<float> expected = Expected(TwoRangeArea(), kFrames);
    EXPECT_EQ(Differences(ReadAll(*node->MakeSoundData(false)), expected), 0u);
    EXPECT_EQ(IncompleteCacheReadCount(), shortReads);
    // The player computes the area on the fly.
    EXPECT_EQ(Differences(ReadAll(*node->MakePlayerSoundData()), expected), 0u);

    // A stream cannot be computed out of order: reading what it has not
    // delivered fails with the reason.
    SoundDataPtr data = streaming->MakeSoundData(false);
    std::vector<float> buffer(2 * 1000);
    try {
        // The last 1000 frames are the furthest from what the held stream has delivered, so they
        // are certainly not in the file yet.
        data->GetSamples(buffer.data(), kFrames - 1000, 1000);
        ADD_FAILURE() << "an unfinished stream was read";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("still being computed"), std::string::npos) << e.what();
    }

    // Both gates open before either wait, and both nodes reach their end before the old reader is
    // used again.
    work->Open();
    streamingWork->Open();
    ASSERT_TRUE(driver.RunToEnd());
    ASSERT_TRUE(streamingDriver.RunToEnd());
    node->StopProcessing();
    streaming->StopProcessing();
    // The same reader now finds the frames in the file.
    EXPECT_EQ(data->GetSamples(buffer.data(), kFrames - 1000, 1000), 1000);
    // Index 1 is channel 1 of the first frame read, frame 999000.
    EXPECT_FLOAT_EQ(buffer[1], ToneData::Tone(1, kFrames - 1000) * 0.5f);
}

// Saves a finished node, restores it with and without its stored overview trees, and shows by a
// computation count of zero and an unchanged file that the cache file is reused.
TEST_F(CachedNodeTest, ASavedNodeWithItsCacheFileComputesNothingAgain)
{
    // DeserializeEffect can only make node types that have been registered, so this comes before
    // any restoring.
    RegisterTestEffects();
    auto source = boost::make_shared<ToneNode>(2, 48000, kFrames, true);
    auto original = boost::make_shared<HalvingEffect>(source, TwoRangeArea());
    Driver driver(original);
    driver.Start();
    ASSERT_TRUE(driver.RunToEnd());
    original->StopProcessing();
    Serial::Value saved;
    original->Serialize(saved);
    ASSERT_TRUE(saved.GetObject().count("cache-file"));
    const std::string originalBytes = ReadBytes(original->CacheFile().FileName());

    const std::string storeFile = scratch_ / "overview-store";
    SetGlobalCacheCache(storeFile);
    // The trees are written to a store of their own and found again by the returned offset. The
    // store is then closed, so the first case below starts without one.
    const long long offset = SaveMCToGlobalCacheCache(original->UpdatedCache());
    ClearGlobalCacheCache();

    struct Case {
        const char* name;
        bool storedTrees;
    } cases[] = {{"trees rebuilt from the file", false}, {"trees loaded from the store", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy, so the offset added for one case does not end up in the saved
        // form used by another.
        Serial::Value value = saved;
        if (c.storedTrees) {
            SetGlobalCacheCache(storeFile);
            Serial::MyValue(value).Member("preview-cache-offset").Set(offset);
        }
        SoundEffectPtr restoredNode = DeserializeEffect(value, {source});
        ASSERT_TRUE(restoredNode);
        auto* restored = dynamic_cast<HalvingEffect*>(restoredNode.get());
        // With stored trees the node is complete as soon as it is restored. Without them it still
        // needs a run, which reads the existing file to rebuild the trees and computes no sound.
        EXPECT_EQ(restored->IsProcessed(), c.storedTrees);
        if (!restored->IsProcessed()) {
            Driver again(restoredNode);
            again.Start();
            ASSERT_TRUE(again.RunToEnd());
            restoredNode->StopProcessing();
        }
        EXPECT_EQ(restored->SamplesProcessed(), restored->SamplesToProcess());
        EXPECT_EQ(restored->Work()->framesComputed.load(), 0);
        // The restored node has a file name of its own, yet the bytes are the same. The bytes are
        // compared inside EXPECT_TRUE so that a failure does not print two whole files.
        EXPECT_NE(restored->CacheFile().FileName(), original->CacheFile().FileName());
        EXPECT_TRUE(ReadBytes(restored->CacheFile().FileName()) == originalBytes) << "the file was written again";
        EXPECT_EQ(Differences(ReadAll(*restoredNode->MakeSoundData(false)), Expected(TwoRangeArea(), kFrames)), 0u);
        for (int ch = 0; ch < 2; ++ch) {
            std::string why;
            EXPECT_TRUE(SameOverview(restored->UpdatedCache()[ch], original->UpdatedCache()[ch], why)) << why;
        }
        // Asked again because the sound has been read since the first check: reading must also
        // have come from the file and not from new computation.
        EXPECT_EQ(restored->Work()->framesComputed.load(), 0);
        ClearGlobalCacheCache();
    }
}

// Saves a node that was never started. Its cache file exists but lacks the samples, so restoring
// it must lead to a full computation of all 300000 frames and a warning in the log.
TEST_F(CachedNodeTest, ANodeSavedBeforeItFinishedIsComputedAgain)
{
    RegisterTestEffects();
    auto source = boost::make_shared<ToneNode>(2, 48000, 300000, true);
    auto original = boost::make_shared<HalvingEffect>(source);
    Serial::Value saved;
    original->Serialize(saved); // makes the (empty) cache file
    ASSERT_TRUE(saved.GetObject().count("cache-file"));
    EXPECT_TRUE(HasIncompleteCacheFile(original));

    LogCapture log;
    SoundEffectPtr restoredNode = DeserializeEffect(saved, {source});
    ASSERT_TRUE(restoredNode);
    auto* restored = dynamic_cast<HalvingEffect*>(restoredNode.get());
    EXPECT_FALSE(restored->IsProcessed());
    Driver driver(restoredNode);
    driver.Start();
    ASSERT_TRUE(driver.RunToEnd());
    restoredNode->StopProcessing();
    EXPECT_EQ(restored->Work()->framesComputed.load(), 300000);
    EXPECT_FALSE(HasIncompleteCacheFile(restoredNode));
    const std::vector<float> data = ReadAll(*restoredNode->MakeSoundData(false));
    // Reads the very last sample, channel 1 of frame 299999, to show that the computation reached
    // the end.
    EXPECT_FLOAT_EQ(data[2 * 299999 + 1], ToneData::Tone(1, 299999) * 0.5f);
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "is computed again"));
}

// Spoils one thing at a time in an otherwise good saved form. A refusal is a null node and a
// logged error, not an exception that reaches the caller.
TEST_F(CachedNodeTest, RestoringRefusesBadSavedForms)
{
    RegisterTestEffects();
    auto source = boost::make_shared<SourceNode>(2, 48000, 1000);
    Serial::Value saved;
    boost::make_shared<HalvingEffect>(source)->Serialize(saved);
    struct Case {
        const char* name;
        std::function<void(Serial::Object&)> spoil;
        const char* logged;
    } cases[] = {
        {"no area", [](Serial::Object& o) { o.erase("area"); }, "key not present"},
        {"no stream flag", [](Serial::Object& o) { o.erase("provides-a-source"); }, "key not present"},
        {"area of one channel", [](Serial::Object& o) { o["area"] = Serial::Array{Serial::Array{}}; },
         "one set of ranges per channel"},
        {"missing cache file",
         [](Serial::Object& o) { o["cache-file"].GetObject()["filename"] = std::string("/nonexistent/file"); },
         "Failed deserializing effect 'test-halving'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The spoiling edits the object in place, so it is done on a copy and each case has
        // exactly one defect.
        Serial::Value value = saved;
        c.spoil(value.GetObject());
        EXPECT_FALSE(DeserializeEffect(value, {source}));
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, c.logged));
    }
}

TEST_F(CachedNodeTest, TheLatestCacheFileGivesTheBitDepth)
{
    auto source = boost::make_shared<SourceNode>(2, 48000, 1000);
    // A plain source has no cache file; the answer is then 32 bits, and nothing counts as
    // incomplete.
    EXPECT_EQ(LatestCacheBitDepth(source), 32);
    EXPECT_FALSE(HasIncompleteCacheFile(source));
    // The global depth applies to nodes made after it is set: shortSamples keeps 16 when the
    // setting changes to 24. A setting of 24 is reported as 32 for the node made under it. The cut
    // has no cache, so the question passes through it to the nearest cached node below.
    SetCacheBitDepth(16);
    auto shortSamples = boost::make_shared<HalvingEffect>(source);
    EXPECT_EQ(LatestCacheBitDepth(shortSamples), 16);
    SetCacheBitDepth(24);
    auto floats = boost::make_shared<HalvingEffect>(shortSamples);
    auto over = boost::make_shared<CutNode>(floats, Range{0, 10});
    EXPECT_EQ(LatestCacheBitDepth(over), 32);
    EXPECT_EQ(LatestCacheBitDepth(shortSamples), 16);
    // Puts the global depth back to 32, so nodes made by later tests are not affected.
    SetCacheBitDepth(32);

    EXPECT_TRUE(HasIncompleteCacheFile(over));
    // The lower node is finished first because the second one reads its sound from it. Both have
    // to be complete before the graph seen from the cut is.
    for (const SoundEffectPtr& node : std::vector<SoundEffectPtr>{shortSamples, floats}) {
        Driver driver(node);
        driver.Start();
        ASSERT_TRUE(driver.RunToEnd());
        node->StopProcessing();
    }
    EXPECT_FALSE(HasIncompleteCacheFile(over));
    // 16-bit samples: the file holds half the bytes.
    EXPECT_EQ(PNTest::ReadFile(shortSamples->CacheFile().FileName()).size(), 1000u * 2 * 2);
}
