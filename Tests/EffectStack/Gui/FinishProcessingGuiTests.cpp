// Finishing a node on the main thread in the toolkit's nested event loop: an
// hour of stereo made by sox, halved, must leave the cache file that the
// direct computation gives, bit for bit, and the overview trees that building
// afresh gives.

#include "EffectStack/EffectStack.h"
#include "EffectStack/support/CachedTesting.h"
#include "Utils/CacheFolder.h"
#include "Utils/DelayedCall.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <fstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// At this rate the hour is 28,800,000 frames. In steps of kBlock that is 70 full blocks and a last
// one of 128,000 frames, so the loops below also go through a short block.
constexpr double kRate = 8000;
constexpr PN::SampleTime kHour = 3600 * 8000;
constexpr PN::SampleTime kBlock = 409600;

// Raw 16-bit stereo samples held in memory, as floats of full scale 32768.
class PCM16Data : public SoundData {
public:
    // Two interleaved values make one frame, hence half the size as the length. The base class is
    // initialised before the member, so the size is read before the pointer is moved from.
    explicit PCM16Data(std::shared_ptr<const std::vector<int16_t>> samples)
        : SoundData(kRate, 2, static_cast<PN::SampleTime>(samples->size() / 2)), samples_(std::move(samples))
    {
    }
    // Dividing by a power of two is exact for a 16-bit value, for example 16384 gives 0.5 and
    // -32768 gives -1. Halving the result is exact too, which is what lets the test compare bits
    // and not just near values.
    static float Sample(int16_t s) { return static_cast<float>(s) / 32768.0f; }

protected:
    // Nothing is clamped here: the caller must keep first + count within the length given to the
    // base class.
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        // Frames become array positions by doubling, so frame 3 starts at index 6.
        const int16_t* in = samples_->data() + first * 2;
        for (PN::SampleTime i = 0; i < count * 2; ++i)
            interleaved[i] = Sample(in[i]);
        return static_cast<int>(count);
    }

private:
    // Shared and read-only, so the test, the node and each data object built from it read one
    // buffer without copying it.
    std::shared_ptr<const std::vector<int16_t>> samples_;
};

class PCM16Node : public SoundEffect {
public:
    explicit PCM16Node(std::shared_ptr<const std::vector<int16_t>> samples)
        : SoundEffect(2, kRate), samples_(std::move(samples))
    {
    }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override { return std::make_shared<PCM16Data>(samples_); }
    MCCache DoBuildPreviewCache() override
    {
        // The trees are made from the length alone, without looking at the samples.
        return MCCache(2, CacheNodePtr(new CacheNode(static_cast<PN::SampleTime>(samples_->size() / 2))));
    }

private:
    std::shared_ptr<const std::vector<int16_t>> samples_;
};

} // namespace

TEST(FinishProcessingInTheEventLoop, AnHourOfStereoHalvedIsTheDirectComputation)
{
    ASSERT_TRUE(PNTest::HaveTool("sox"));
    PNTest::ScratchFolder scratch;
    // Set before the node exists, so that its cache file lands in the scratch folder. The last
    // line of the test sets the folder back for the tests that follow.
    PN::SetCacheFolder(scratch.Path());
    const std::string raw = scratch / "hour.raw";
    // Synth gives its wave types to the channels in turn: a sine on the first and pink noise on
    // the second. Swapped channels would therefore show as differences.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw", raw,
                                   "synth", "3600", "sine", "440", "pinknoise", "vol", "0.8"}),
              "");
    auto samples = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(kHour * 2));
    {
        std::ifstream in(raw, std::ios::binary);
        in.read(reinterpret_cast<char*>(samples->data()), static_cast<std::streamsize>(samples->size() * 2));
        // The file must hold 115,200,000 bytes: 28,800,000 frames of two 2-byte samples. A shorter
        // one stops the test before anything is computed from it.
        ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(samples->size() * 2));
    }

    auto node = boost::make_shared<HalvingEffect>(boost::make_shared<PCM16Node>(samples));
    // The nested loop keeps serving the main thread's posted calls.
    bool served = false;
    // Asked for before the finishing starts and checked after it.
    MainThreadCaller().Call([&] { served = true; });
    std::string error = "not cleared";
    FinishProcessingEffect(node, false, &error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(node->TreeProcessed());
    EXPECT_TRUE(served);
    // The total equals the length exactly, so no stretch was computed a second time on the way.
    EXPECT_EQ(node->Work()->framesComputed.load(), kHour);

    // The cache file, against the samples halved here.
    const std::string cacheFile = node->CacheFile().FileName();
    // Opened at its end so that the position is the file's size, 230,400,000 bytes for two
    // channels of 4-byte floats. The position is then set back to 0 for reading.
    std::ifstream cache(cacheFile, std::ios::binary | std::ios::ate);
    ASSERT_EQ(static_cast<PN::SampleTime>(cache.tellg()), kHour * 2 * 4);
    cache.seekg(0);
    // One block at a time is held and compared, since the whole file in floats would need 230 MB
    // twice.
    std::vector<float> expected(static_cast<size_t>(kBlock * 2)), stored(expected.size());
    // Counts blocks with a difference, not single samples, so one wrong block adds 1.
    size_t differing = 0;
    for (PN::SampleTime f = 0; f < kHour; f += kBlock) {
        const PN::SampleTime n = std::min(kBlock, kHour - f);
        for (PN::SampleTime i = 0; i < n * 2; ++i)
            expected[static_cast<size_t>(i)] = PCM16Data::Sample((*samples)[static_cast<size_t>(f * 2 + i)]) * 0.5f;
        cache.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(n * 2 * 4));
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but
        // differ here.
        differing += std::memcmp(expected.data(), stored.data(), static_cast<size_t>(n * 2 * 4)) != 0;
    }
    EXPECT_EQ(differing, 0u) << "blocks of the cache file differ from the direct computation";

    // The trees, against trees built afresh from the same samples.
    node->BuildPreviewCache();
    for (int c = 0; c < 2; ++c) {
        // Starts from a tree of no frames and grows it block by block, separately for each
        // channel.
        CacheNodePtr fresh(new CacheNode(PN::SampleTime(0)));
        std::vector<float> channel(static_cast<size_t>(kBlock));
        for (PN::SampleTime f = 0; f < kHour; f += kBlock) {
            const PN::SampleTime n = std::min(kBlock, kHour - f);
            for (PN::SampleTime i = 0; i < n; ++i)
                channel[static_cast<size_t>(i)] =
                    PCM16Data::Sample((*samples)[static_cast<size_t>((f + i) * 2 + c)]) * 0.5f;
            // The call returns the tree to go on with, so its result has to replace the old
            // pointer.
            fresh = fresh->Append(fresh, channel.data(), n);
        }
        std::string why;
        // Two sets of trees are held against the fresh one: the updated ones and those the node
        // now gives as its overview. The reason for a mismatch is filled in by the comparison and
        // printed with the channel.
        EXPECT_TRUE(SameOverview(node->UpdatedCache()[c], fresh, why)) << "channel " << c << ": " << why;
        EXPECT_TRUE(SameOverview(node->GetPreviewCache()[c], fresh, why)) << "channel " << c << ": " << why;
    }
    PN::SetCacheFolder(PN::TempPath());
}
