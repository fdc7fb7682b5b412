#pragma once
// Helpers shared by the overview tests: raw sample files,
// pairs computed straight from samples, and whole-tree checks.

#include "PreviewCache/CacheNode.h"
#include "Support/RunTool.h"

#include <string>
#include <utility>
#include <vector>

namespace PN::Testing {

// Records failed assertions while it lives (and keeps them off standard error).
class AssertionRecorder {
public:
    AssertionRecorder();
    ~AssertionRecorder();
    int Count() const;
    std::string Text() const;
};

std::vector<float> ReadFloats(const std::string& path);
std::vector<char> ReadBytes(const std::string& path);

// The stored pair of `count` frames: minimum and maximum, clamped to [-1, 1],
// times 32767, truncated toward zero; NaNs skipped.
std::pair<PreviewCacheSample, PreviewCacheSample> PairOf(const float* values, size_t count);

struct Leaf {
    PN::SampleTime start;
    CacheNodePtr node;
};
std::vector<Leaf> Leaves(const CacheNodePtr& root);

// Every node: CheckTree, and its pairs equal to its children's pairs merged
// at their frame offsets. Empty string when the tree is sound.
std::string CheckWholeTree(const CacheNodePtr& root);

// Uniform noise in [-amplitude, amplitude], the same for the same seed.
std::vector<float> Noise(size_t frames, unsigned seed, float amplitude = 1.0f);

// A tree of `samples` appended in blocks of `block` frames.
CacheNodePtr TreeFromSamples(const std::vector<float>& samples, size_t block = 409600);

// The frames in a channel of an interleaved buffer.
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel);

} // namespace PN::Testing

namespace PN::Testing {
// Interleaved floats made by sox: `channels` channels of `seconds` at 48 kHz
// from its synth effect with `synth` arguments (for example {"sine", "440"}).
// Empty when sox cannot be run.
std::vector<float> SoxSignal(const PNTest::ScratchFolder& folder, int channels, double seconds,
                             const std::vector<std::string>& synth);
// Nodes (by identity) in `tree` that are not in `old`.
size_t NewNodeCount(const CacheNodePtr& tree, const CacheNodePtr& old);
} // namespace PN::Testing
