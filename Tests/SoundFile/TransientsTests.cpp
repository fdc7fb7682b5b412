#include "SoundFile/Transients.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

using namespace PN;
using PN::SampleTest::MemoryData;

namespace {

constexpr float kThreshold = 4.0f;

struct ClickTrack {
    std::shared_ptr<MemoryData> data;
    std::vector<PN::SampleTime> clicks; // first sound frame of each click
    std::vector<PN::SampleTime> aubio;  // aubioonset's onsets on the same file
};

// Six short decaying square bursts in silence, made by sox as a float WAV
// file; aubioonset reads that file, Peltrane reads the same samples.
ClickTrack MakeClickTrack()
{
    PNTest::ScratchFolder folder;
    const std::string wav = folder.File("clicks.wav");
    const std::string raw = folder.File("clicks.f32");
    EXPECT_EQ(
        PNTest::MakeFixture({"sox", "-r",    "44100", "-n",     "-c",   "2",      "-b", "32", "-e",   "floating-point",
                             wav,   "synth", "0.03",  "square", "1500", "fade",   "h",  "0",  "0.03", "0.029",
                             "vol", "0.8",   "pad",   "0.3",    "0.2",  "repeat", "5"}),
        "");
    EXPECT_EQ(PNTest::MakeFixture({"sox", wav, "-t", "raw", raw}), "");
    ClickTrack track;
    track.data = MemoryData::FromInterleaved(SampleTest::ReadFloatFile(raw), 2, 44100);
    const auto& left = track.data->Channel(0);
    PN::SampleTime quietRun = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) > 1e-4f) {
            if (quietRun > 4410)
                track.clicks.push_back(static_cast<PN::SampleTime>(i));
            quietRun = 0;
        } else {
            ++quietRun;
        }
    }
    const PNTest::ToolResult aubioonset = PNTest::RunTool({"aubioonset", "-i", wav, "-T", "samples"});
    const std::string& onsets = aubioonset.out;
    EXPECT_EQ(aubioonset.exitCode, 0);
    std::istringstream lines(onsets);
    for (double at; lines >> at;)
        track.aubio.push_back(static_cast<PN::SampleTime>(std::llround(at)));
    return track;
}

} // namespace

TEST(Transients, ClicksLandInTheirAnalysisBlock)
{
    const ClickTrack track = MakeClickTrack();
    ASSERT_EQ(track.clicks.size(), 6u);
    const auto found = ListTransients(track.data, kThreshold);
    ASSERT_EQ(found.size(), track.clicks.size());
    for (size_t i = 0; i < found.size(); ++i) {
        // Reported at the first frame of the 128-frame block that holds the click.
        EXPECT_EQ(found[i] % 128, 0);
        EXPECT_LE(found[i], track.clicks[i]);
        EXPECT_LT(track.clicks[i] - found[i], 128) << "click " << i;
    }
    // The same onsets as aubio finds, within its analysis buffer of 512 frames.
    ASSERT_EQ(track.aubio.size(), found.size());
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_LE(std::llabs(track.aubio[i] - found[i]), 512) << "aubio " << track.aubio[i] << ", ours " << found[i];
}

TEST(Transients, NextTransientIsStrictlyAfterThePosition)
{
    const ClickTrack track = MakeClickTrack();
    const auto all = ListTransients(track.data, kThreshold);
    ASSERT_EQ(all.size(), 6u);
    struct Case {
        const char* name;
        PN::SampleTime position;
        PN::SampleTime expected;
    } cases[] = {
        {"from the start", 0, all[0]},
        {"from a transient", all[1], all[2]},
        {"just after a transient", all[2] + 1, all[3]},
        {"not on a block", all[3] - 77, all[3]},
        // The only transient in the settling stretch lies before the position.
        {"after the last one", all[5] + 500, all[5] + 500},
        {"beyond the end", track.data->MaxFrameCount() + 10, track.data->MaxFrameCount() + 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextTransient(track.data, c.position, kThreshold), c.expected) << c.name;
}

TEST(Transients, SilenceAndShortDataHaveNone)
{
    struct Case {
        const char* name;
        PN::SampleTime frames;
    } cases[] = {{"silence", 44100}, {"shorter than one window", 255}, {"empty", 0}};
    for (const auto& c : cases) {
        auto data = std::make_shared<MemoryData>(
            44100, std::vector<std::vector<float>>(2, std::vector<float>(static_cast<size_t>(c.frames), 0.0f)));
        EXPECT_TRUE(ListTransients(data, kThreshold).empty()) << c.name;
        EXPECT_EQ(NextTransient(data, 300, kThreshold), 300) << c.name;
    }
    // A click before the first full window is not analysed either.
    std::vector<float> early(255, 0.0f);
    early[100] = 0.9f;
    EXPECT_TRUE(ListTransients(std::make_shared<MemoryData>(44100, std::vector<std::vector<float>>{early}),
                               kThreshold)
                    .empty());
}

TEST(Transients, FirstSearchesOnTwoThreadsAgree)
{
    const ClickTrack track = MakeClickTrack();
    // Each thread reads its own copy (the test data counts its reads).
    auto copy = std::make_shared<MemoryData>(
        44100, std::vector<std::vector<float>>{track.data->Channel(0), track.data->Channel(1)});
    // Nothing has built the filter bank yet in this process: both searches start together.
    std::vector<PN::SampleTime> a, b;
    std::thread other([&] { a = ListTransients(copy, kThreshold); });
    b = ListTransients(track.data, kThreshold);
    other.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 6u);
}
