/*
 * Makes source nodes from samples in memory, runs computed nodes until their background work is
 * done, reads their audio back and measures how far two results differ, with sox as the outside
 * reference. The pieces chain together: ProcessToEnd completes a node, Render collects its
 * samples, and MaxDifference compares them with what SoxRead returns. Samples are held as one
 * vector per channel, and Interleave and Deinterleave convert to and from the single stream of
 * frames that raw audio uses.
 */
#include "Effects/support/EffectsTesting.h"

#include "EffectStack/support/CachedTesting.h"
#include "Utils/CacheFolder.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace PN::Testing {

// The base class is initialised before channels_, so the channel count is read while the parameter
// still holds its vectors.
SamplesNode::SamplesNode(double rate, std::vector<std::vector<float>> channels)
    : SoundEffect(static_cast<int>(channels.size()), rate), channels_(std::move(channels))
{
}

SoundDataPtr SamplesNode::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    return std::make_shared<MemoryData>(FrameRate(), channels_);
}

// An empty channel keeps the bare tree that starts at frame 0; for the others, the tree that
// Append returns is the one stored.
MCCache SamplesNode::DoBuildPreviewCache()
{
    MCCache cache(ChannelCount());
    for (int c = 0; c < ChannelCount(); ++c) {
        const std::vector<float>& samples = channels_[size_t(c)];
        CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
        cache[c] = samples.empty() ? tree : tree->Append(tree, samples.data(), PN::SampleTime(samples.size()));
    }
    return cache;
}

void ScratchCacheTest::SetUp()
{
    PN::SetCacheFolder(scratch_.Path());
}

// The setting returns to the temp path, not to whatever folder was in use before SetUp.
void ScratchCacheTest::TearDown()
{
    PN::SetCacheFolder(PN::TempPath());
}

std::vector<float> Counting(size_t frames, float base)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = base + float(i);
    return out;
}

// The channel count must be above zero because it is a divisor. An incomplete last frame is
// dropped: 7 samples over 2 channels give 3 frames.
std::vector<std::vector<float>> Deinterleave(const std::vector<float>& interleaved, int channels)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    const size_t frames = interleaved.size() / size_t(channels);
    for (int c = 0; c < channels; ++c) {
        out[size_t(c)].resize(frames);
        for (size_t f = 0; f < frames; ++f)
            out[size_t(c)][f] = interleaved[f * size_t(channels) + size_t(c)];
    }
    return out;
}

// The first channel sets the frame count, so every other channel must be at least as long.
std::vector<float> Interleave(const std::vector<std::vector<float>>& channels)
{
    std::vector<float> out;
    if (channels.empty())
        return out;
    const size_t frames = channels.front().size();
    out.resize(frames * channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t f = 0; f < frames; ++f)
            out[f * channels.size() + c] = channels[c][f];
    return out;
}

bool HaveSox()
{
    return PNTest::HaveTool("sox");
}

// Dither is switched off with -D so that equal input gives equal samples. A failed assertion here
// returns only from this function, and the calling test runs on unless it checks for the failure.
void Sox(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"sox", "-D", "-V1"};
    argv.insert(argv.end(), args.begin(), args.end());
    const PNTest::ToolResult result = PNTest::RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << "sox failed: " << ::testing::PrintToString(args);
}

// Sox writes headerless little-endian floats to standard output, and the bytes are copied straight
// into floats, so the host must be little-endian as well. The exit code is checked with EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
std::vector<std::vector<float>> SoxRead(const std::string& path, int channels)
{
    const PNTest::ToolResult result =
        PNTest::RunTool({"sox", "-D", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"});
    EXPECT_EQ(result.exitCode, 0) << "sox could not read " << path;
    std::vector<float> interleaved(result.out.size() / sizeof(float));
    std::memcpy(interleaved.data(), result.out.data(), interleaved.size() * sizeof(float));
    return Deinterleave(interleaved, channels);
}

// The callback given to StartProcessing does nothing, since the wait itself polls: each pass takes
// in new progress with UpdateCache and then asks whether the node is done. StopProcessing is
// called after a timeout as well.
bool ProcessToEnd(const SoundEffectPtr& node)
{
    if (!node->NeedsProcessing())
        return true;
    node->StartProcessing([] {});
    const bool done = PNTest::TestMainLoop::Instance().RunUntil(
        [&] {
            node->UpdateCache();
            return node->IsProcessed();
        },
        std::chrono::seconds(60));
    node->StopProcessing();
    return done;
}

// Each channel is sized by its own frame count, then read in pieces of at most 32768 frames: 70000
// frames are read as 32768, 32768 and 4464.
std::vector<std::vector<float>> Render(const SoundEffectPtr& node, bool player)
{
    SoundDataPtr data = node->MakeSoundData(player);
    std::vector<std::vector<float>> out(size_t(data->ChannelCount()));
    for (int c = 0; c < data->ChannelCount(); ++c) {
        out[size_t(c)].resize(size_t(data->FrameCount(c)));
        constexpr PN::SampleTime kChunk = 1 << 15;
        for (PN::SampleTime f = 0; f < data->FrameCount(c); f += kChunk)
            data->GetSamplesForChannel(c, out[size_t(c)].data() + f, f, std::min(kChunk, data->FrameCount(c) - f));
    }
    return out;
}

// A mismatch in shape returns infinity so that it exceeds every finite tolerance instead of
// comparing only the part that overlaps.
double MaxDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return std::numeric_limits<double>::infinity();
        for (size_t f = 0; f < a[c].size(); ++f)
            worst = std::max(worst, std::fabs(double(a[c][f]) - double(b[c][f])));
    }
    return worst;
}

} // namespace PN::Testing
