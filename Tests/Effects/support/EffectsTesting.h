#pragma once
// What the tests of the built-in nodes share: a source node over any samples
// (made by sox at test time), sox as the oracle over raw float samples, and
// driving a computed node to the end of its background processing.

#include "EffectStack/SoundEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PN::Testing {

// A source node over channels of samples held in memory, with a real overview.
class SamplesNode : public SoundEffect {
public:
    SamplesNode(double rate, std::vector<std::vector<float>> channels);
    const std::vector<std::vector<float>>& Channels() const { return channels_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;

private:
    std::vector<std::vector<float>> channels_;
};

// A test whose cache files go to a scratch folder of its own.
class ScratchCacheTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    PNTest::ScratchFolder scratch_;
};

// base, base + 1, base + 2, ...
std::vector<float> Counting(size_t frames, float base);

// Interleaved frames to channels and back.
std::vector<std::vector<float>> Deinterleave(const std::vector<float>& interleaved, int channels);
std::vector<float> Interleave(const std::vector<std::vector<float>>& channels);

// The samples of a sound file as sox reads them (32-bit floats), one vector a channel.
std::vector<std::vector<float>> SoxRead(const std::string& path, int channels);
// Runs sox with `args` (no program name) and fails the test when it fails.
void Sox(const std::vector<std::string>& args);
bool HaveSox();

// Starts the processing of a node that needs it and takes its progress on this thread until it
// is processed (false when it does not finish within a minute).
bool ProcessToEnd(const SoundEffectPtr& node);

// Reads every channel of the node's sample data (player or not).
std::vector<std::vector<float>> Render(const SoundEffectPtr& node, bool player = false);

// The largest absolute difference, or infinity when the shapes differ.
double MaxDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b);

} // namespace PN::Testing
