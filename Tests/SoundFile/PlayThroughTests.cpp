/*
 * Runs live input monitoring without an audio device: frames pushed in by AcceptInput pass through
 * the monitor's ring buffer and come out of the sound data that the player was given. The player
 * here only records what it is told, and the tests read that recorded data themselves, so input
 * and output alternate on one thread in a fixed order. The services are set by a free function
 * rather than per monitor, so each test installs its own before starting and teardown replaces
 * them with empty ones.
 */
#include "SoundFile/PlayThrough.h"

#include "SoundFile/FeederThread.h"
#include "SoundFile/RingBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace PN;

namespace {

// Stands in for the audio subsystem's player: remembers what it was told and
// reads the data the way its output callback would.
struct FakePlayer : PlayThroughPlayer {
    // The defaults for rate, start and flag differ from what the start test expects, so a value
    // that never reaches the player makes that test fail.
    struct Log {
        SoundDataPtr data;
        bool keepDeviceRate = false;
        int plays = 0;
        PN::SampleTime start = -1;
        MCEnsemble ranges;
        bool flag = true;
        bool feederHasNoData = false;
        int destroyed = 0;
    };
    explicit FakePlayer(Log& log) : log(log) {}
    ~FakePlayer() override { ++log.destroyed; }
    void SetData(SoundDataPtr data) override { log.data = std::move(data); }
    void SetKeepDeviceRate(bool keep) override { log.keepDeviceRate = keep; }
    bool Play(PN::SampleTime start, const MCEnsemble& ranges, bool flag, std::shared_ptr<FeederThread> feeder) override
    {
        ++log.plays;
        log.start = start;
        log.ranges = ranges;
        log.flag = flag;
        log.feederHasNoData = feeder && feeder->HasNoData();
        return true;
    }
    // A reference, because the log must still count destructions after the monitor has deleted
    // this player.
    Log& log;
};

class PlayThroughTest : public testing::Test {
protected:
    void Install(std::optional<long> preferred)
    {
        PlayThroughServices services;
        services.makePlayer = [this] { return std::make_unique<FakePlayer>(log_); };
        services.setHardwareBufferSize = [this](int frames) { hardwareSizes_.push_back(frames); };
        // Without a value the function object stays empty, which is a different case from a
        // function that returns 0.
        if (preferred)
            services.preferredBufferSize = [p = *preferred] { return p; };
        SetPlayThroughServices(services);
    }
    void TearDown() override { SetPlayThroughServices({}); }

    // An output block as the player's callback reads it.
    std::vector<float> Output(PN::SampleTime first, PN::SampleTime count)
    {
        // The filler -9 is neither silence nor an input value, so a sample that GetSamples leaves
        // unwritten shows up in the comparisons.
        std::vector<float> out(static_cast<size_t>(count * log_.data->ChannelCount()), -9.0f);
        // Even when the ring holds too little, the data must report the full count; the missing
        // part arrives as zeros.
        EXPECT_EQ(log_.data->GetSamples(out.data(), first, count), count);
        return out;
    }

    // Stereo input frames: (1000 + i, 2000 + i) from `first`.
    static std::vector<float> Input(int first, int count)
    {
        // The channels lie 1000 apart so that a swapped mapping is visible: frame 100 is (1100,
        // 2100).
        std::vector<float> in;
        for (int i = first; i < first + count; ++i) {
            in.push_back(1000.0f + i);
            in.push_back(2000.0f + i);
        }
        return in;
    }

    FakePlayer::Log log_;
    std::vector<int> hardwareSizes_;
};

} // namespace

TEST_F(PlayThroughTest, StartsThePlayerOverTheMonitoredChannels)
{
    Install(256);
    PlayThrough monitor;
    ASSERT_TRUE(StartPlayThrough(monitor, 2, {1, 0, -1}, 48000.7, true));
    EXPECT_EQ(hardwareSizes_, std::vector<int>{256});
    // The mark is twice the preferred block: 2 * 256 = 512 frames.
    EXPECT_EQ(monitor.HighWater(), 512);
    ASSERT_NE(monitor.Ring(), nullptr);
    // One second of sound, with the fraction of 48000.7 dropped.
    EXPECT_EQ(monitor.Ring()->CapacityFrames(), 48000);
    EXPECT_EQ(monitor.Ring()->ChannelCount(), 2);

    ASSERT_TRUE(log_.data);
    // The output has one channel per entry of the map {1, 0, -1}, while the ring keeps the two
    // channels of the input.
    EXPECT_EQ(log_.data->ChannelCount(), 3);
    EXPECT_EQ(log_.data->MaxFrameCount(), INT64_MAX);
    EXPECT_TRUE(log_.keepDeviceRate);
    EXPECT_EQ(log_.plays, 1);
    EXPECT_EQ(log_.start, 0);
    EXPECT_FALSE(log_.flag);
    // This also proves that a feeder was passed, since the recorded value is false for a null one.
    EXPECT_TRUE(log_.feederHasNoData) << "nothing reads ahead";
    ASSERT_EQ(log_.ranges.ChannelCount(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(log_.ranges.Channel(c).Ranges(), (std::vector<Range>{{0, INT64_MAX}}));

    // A new start replaces the first monitoring.
    ASSERT_TRUE(StartPlayThrough(monitor, 2, {0}, 44100, false));
    EXPECT_EQ(log_.destroyed, 1);
    monitor.Release();
    EXPECT_EQ(log_.destroyed, 2);
    EXPECT_EQ(monitor.AcceptInput(Input(0, 4).data(), 4), 0);
}

TEST_F(PlayThroughTest, QueueHoldsAtMostTwoOfTheLargestBlocks)
{
    Install(256);
    PlayThrough monitor;
    ASSERT_TRUE(StartPlayThrough(monitor, 2, {0, 1}, 48000, false));
    // Accepted whole although the mark stood at 512, because a block of 512 first raises it to 2 *
    // 512 = 1024.
    EXPECT_EQ(monitor.AcceptInput(Input(0, 512).data(), 512), 512);
    EXPECT_EQ(monitor.HighWater(), 1024);
    EXPECT_EQ(monitor.AcceptInput(Input(512, 512).data(), 512), 512);
    // The queue now holds 1024 frames, as many as the mark allows, so the third block is refused
    // entirely.
    EXPECT_EQ(monitor.AcceptInput(Input(1024, 512).data(), 512), 0);
    EXPECT_EQ(monitor.Ring()->AvailableFrames(), 1024);
    // A larger output block raises the mark too.
    Output(0, 700);
    // 2 * 700 frames, the output block now being the largest seen.
    EXPECT_EQ(monitor.HighWater(), 1400);
}

TEST_F(PlayThroughTest, OutputTakesInputThatArrivesAfterPlaybackBegan)
{
    Install(256);
    PlayThrough monitor;
    // Output channels: input 1, input 0, silence, and an input channel that does not exist.
    ASSERT_TRUE(StartPlayThrough(monitor, 2, {1, 0, -1, 5}, 48000, false));
    monitor.AcceptInput(Input(0, 100).data(), 100); // before the first read: dropped
    EXPECT_EQ(Output(0, 64), std::vector<float>(64 * 4, 0.0f));
    monitor.AcceptInput(Input(100, 64).data(), 64);
    // The first read threw away input frames 0 to 99, so output frame 64 carries input frame 100:
    // 2100 from input 1, then 1100 from input 0.
    const auto block = Output(64, 64);
    for (int f = 0; f < 64; ++f) {
        EXPECT_EQ(block[static_cast<size_t>(4 * f)], 2100.0f + f);
        EXPECT_EQ(block[static_cast<size_t>(4 * f + 1)], 1100.0f + f);
        EXPECT_EQ(block[static_cast<size_t>(4 * f + 2)], 0.0f);
        EXPECT_EQ(block[static_cast<size_t>(4 * f + 3)], 0.0f);
    }
    // All 64 frames written have been delivered by now, so the repeat cannot be served by reading
    // on in the ring.
    EXPECT_EQ(Output(64, 64), block) << "a block asked for twice is delivered the same";

    // A short read: what the ring lacked is silence in every channel, not the last sample read.
    monitor.AcceptInput(Input(164, 10).data(), 10);
    const auto shortBlock = Output(128, 32);
    // The ten frames end with input frame 173, whose second channel is 2173.
    EXPECT_EQ(shortBlock[4 * 9], 2173.0f);
    for (size_t i = 4 * 10; i < shortBlock.size(); ++i)
        EXPECT_EQ(shortBlock[i], 0.0f) << i;
}

TEST_F(PlayThroughTest, FirstFullBlockAtZeroIsTheInitialSilence)
{
    Install(256);
    PlayThrough monitor;
    ASSERT_TRUE(StartPlayThrough(monitor, 2, {0, 1}, 48000, false));
    monitor.AcceptInput(Input(0, 256).data(), 256);
    EXPECT_EQ(Output(0, 4096), std::vector<float>(2 * 4096, 0.0f));
    EXPECT_EQ(monitor.Ring()->AvailableFrames(), 0) << "the ring was flushed all the same";
    // Starting at 7 sets these frames apart from the flushed ones: the first sample is 1007, and
    // frame 15 ends the block with 2000 + 7 + 15 = 2022.
    monitor.AcceptInput(Input(7, 16).data(), 16);
    const auto next = Output(4096, 16);
    EXPECT_EQ(next[0], 1007.0f);
    EXPECT_EQ(next[31], 2022.0f);
}

TEST_F(PlayThroughTest, WithoutAPreferredSizeTheHardwareSizeStays)
{
    struct Case {
        const char* name;
        std::optional<long> preferred; // none: ask the scripts, which are not loaded here
    } cases[] = {{"the call fails", std::nullopt}, {"zero", 0L}, {"negative", -5L}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector belongs to the fixture and would carry sizes from one case into the next.
        hardwareSizes_.clear();
        Install(c.preferred);
        PlayThrough monitor;
        ASSERT_TRUE(StartPlayThrough(monitor, 2, {0, 1}, 48000, false));
        // The text after << is evaluated only on failure, when the vector has an element for
        // front() to return.
        EXPECT_TRUE(hardwareSizes_.empty()) << "the hardware buffer size must not become " << hardwareSizes_.front();
        EXPECT_EQ(monitor.HighWater(), 0);
        // The mark starts at 0, yet the first block fits, because its own size raises the mark to
        // 256 before room is checked.
        EXPECT_EQ(monitor.AcceptInput(Input(0, 128).data(), 128), 128);
        EXPECT_EQ(monitor.HighWater(), 256);
    }
}

TEST_F(PlayThroughTest, WithoutAPlayerNothingStarts)
{
    SetPlayThroughServices({});
    PlayThrough monitor;
    EXPECT_FALSE(StartPlayThrough(monitor, 2, {0, 1}, 48000, false));
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(monitor.AcceptInput(Input(0, 4).data(), 4), 0);
}
