/*
 * Makes sample data, grows overview trees from it and checks them against a slow, plain
 * recomputation. Samples come from Noise or SoxSignal, TreeFromSamples appends them block by
 * block, and the result can be compared leaf by leaf with PairOf or checked whole from the root.
 * Nodes may be shared within and between trees, so the checking and counting walks remember node
 * addresses. The assertion recorders all write to one mutex-guarded record, which each new
 * recorder clears.
 */
#include "PreviewCache/support/TreeTesting.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace PN::Testing {

namespace {
std::mutex recorderLock;
int recorded = 0;
std::string recordedText;
} // namespace

AssertionRecorder::AssertionRecorder()
{
    {
        std::lock_guard<std::mutex> lock(recorderLock);
        recorded = 0;
        recordedText.clear();
    }
    // The handler captures nothing and touches only the shared record, so it does not depend on
    // the address of the recorder object.
    SetAssertionHandler([](const AssertionContext& context) {
        std::lock_guard<std::mutex> lock(recorderLock);
        ++recorded;
        // Only the text is capped, and the size is tested before appending, so the last
        // description may run past 20000 characters. The count goes on.
        if (recordedText.size() < 20000)
            recordedText += context.Describe();
    });
}

AssertionRecorder::~AssertionRecorder() { SetAssertionHandler({}); }

int AssertionRecorder::Count() const
{
    std::lock_guard<std::mutex> lock(recorderLock);
    return recorded;
}

std::string AssertionRecorder::Text() const
{
    std::lock_guard<std::mutex> lock(recorderLock);
    return recordedText;
}

std::vector<char> ReadBytes(const std::string& path)
{
    // A file that cannot be opened reads as no bytes, the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> ReadFloats(const std::string& path)
{
    std::vector<char> bytes = ReadBytes(path);
    // Only whole floats are kept: 10 bytes give 2 values and the last 2 bytes are dropped.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::pair<PreviewCacheSample, PreviewCacheSample> PairOf(const float* values, size_t count)
{
    bool any = false;
    float lo = 0, hi = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(values[i]))
            continue;
        // Without the flag the starting zeros would count as samples, and {0.2, 0.5} would get a
        // minimum of 0.
        if (!any || values[i] < lo)
            lo = values[i];
        if (!any || values[i] > hi)
            hi = values[i];
        any = true;
    }
    // No frames, or nothing but NaNs, give the neutral pair that a merge overrides.
    if (!any)
        return {32767, -32767};
    auto stored = [](float v) {
        v = std::fmin(1.0f, std::fmax(-1.0f, v));
        // 0.5 * 32767 = 16383.5 is stored as 16383, and -0.5 as -16383. Infinities have already
        // been clamped to full scale.
        return static_cast<PreviewCacheSample>(std::trunc(v * 32767.0f));
    };
    return {stored(lo), stored(hi)};
}

namespace {
void CollectLeaves(const CacheNodePtr& node, PN::SampleTime start, std::vector<Leaf>& leaves)
{
    if (node->ChildCount() == 0) {
        leaves.push_back({start, node});
        return;
    }
    // A shared leaf is listed once for each place it fills, with that place's start: 40960 silent
    // frames give starts 0, 10240, 20480 and 30720, all with one node.
    for (const CacheNodePtr& child : node->Children()) {
        CollectLeaves(child, start, leaves);
        start += child->FrameCount();
    }
}

void CheckNode(const CacheNodePtr& node, std::ostringstream& why, std::set<const CacheNode*>& checked)
{
    // One check per shared node is enough, because offsets below are counted from the node's own
    // start and not from the root's.
    if (!checked.insert(node.get()).second)
        return;
    if (!node->CheckTree())
        why << "CheckTree fails on a node of level " << node->Level() << " and " << node->FrameCount()
            << " frames\n";
    if (node->ChildCount() == 0)
        return;
    const PN::SampleTime factor = node->OversamplingFactor();
    std::vector<PreviewCacheSample> expected(static_cast<size_t>(2 * node->CacheSize()));
    for (size_t i = 0; i < expected.size(); i += 2) {
        expected[i] = 32767;
        expected[i + 1] = -32767;
    }
    PN::SampleTime offset = 0;
    for (const CacheNodePtr& child : node->Children()) {
        CheckNode(child, why, checked);
        const PN::SampleTime f = child->OversamplingFactor();
        const PreviewCacheSample* pairs = child->CacheSamples();
        for (PN::SampleTime k = 0; k < child->CacheSize(); ++k) {
            // A child pair goes whole into the parent pair holding its first frame. In a factor 80
            // node, pair 5 of a factor 20 child at offset 10240 starts at 10340 and lands in pair
            // 129.
            const size_t j = static_cast<size_t>((offset + k * f) / factor);
            expected[2 * j] = std::min(expected[2 * j], pairs[2 * k]);
            expected[2 * j + 1] = std::max(expected[2 * j + 1], pairs[2 * k + 1]);
        }
        // Advances by frames, not by pairs times factor, since a child's last pair may be partly
        // filled: 21 frames take 2 pairs that could cover 40.
        offset += child->FrameCount();
    }
    if (!std::equal(expected.begin(), expected.end(), node->CacheSamples()))
        why << "pairs of a node of level " << node->Level() << " differ from its children's\n";
}
} // namespace

std::vector<Leaf> Leaves(const CacheNodePtr& root)
{
    std::vector<Leaf> leaves;
    CollectLeaves(root, 0, leaves);
    return leaves;
}

std::string CheckWholeTree(const CacheNodePtr& root)
{
    std::ostringstream why;
    std::set<const CacheNode*> checked;
    CheckNode(root, why, checked);
    return why.str();
}

std::vector<float> Noise(size_t frames, unsigned seed, float amplitude)
{
    std::mt19937 random(seed);
    std::vector<float> samples(frames);
    for (float& v : samples)
        v = std::uniform_real_distribution<float>(-amplitude, amplitude)(random);
    return samples;
}

CacheNodePtr TreeFromSamples(const std::vector<float>& samples, size_t block)
{
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (size_t at = 0; at < samples.size(); at += block) {
        // The last block takes what is left: 1000000 frames in blocks of 409600 end with one of
        // 180800. A block must be above zero, or the loop would not advance.
        const size_t n = std::min(block, samples.size() - at);
        // Each result is the start of the next call, so blocks join in order. With no samples the
        // empty leaf is returned.
        tree = tree->Append(tree, samples.data() + at, static_cast<PN::SampleTime>(n));
    }
    return tree;
}

std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / static_cast<size_t>(channels));
    // Channel 1 of 2 takes values 1, 3, 5 and so on.
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

} // namespace PN::Testing


namespace PN::Testing {

std::vector<float> SoxSignal(const PNTest::ScratchFolder& folder, int channels, double seconds,
                             const std::vector<std::string>& synth)
{
    static int serial = 0;
    // The running number keeps a later signal in the same folder from overwriting an earlier one.
    const std::string path = folder.File("signal" + std::to_string(++serial) + ".f32");
    // -R makes sox repeat its random numbers from run to run, and the raw 32-bit float output has
    // no header, so ReadFloats can take the file as it is.
    std::vector<std::string> argv = {"sox", "-R", "-n", "-r", "48000", "-c", std::to_string(channels),
                                     "-e", "floating-point", "-b", "32", "-t", "raw", path,
                                     "synth", std::to_string(seconds)};
    argv.insert(argv.end(), synth.begin(), synth.end());
    const std::string failure = PNTest::MakeFixture(argv);
    if (!failure.empty()) {
        // Marks the test as failed without ending it, so the caller goes on with an empty signal.
        ADD_FAILURE() << failure;
        return {};
    }
    return ReadFloats(path);
}

namespace {
void CollectNodes(const CacheNodePtr& node, std::set<const CacheNode*>& nodes)
{
    if (!nodes.insert(node.get()).second)
        return;
    for (const CacheNodePtr& child : node->Children())
        CollectNodes(child, nodes);
}
} // namespace

size_t NewNodeCount(const CacheNodePtr& tree, const CacheNodePtr& old)
{
    std::set<const CacheNode*> before, after;
    CollectNodes(old, before);
    CollectNodes(tree, after);
    size_t count = 0;
    // Both roots are held by the caller during the count, so an address found in both sets is the
    // same living node.
    for (const CacheNode* node : after)
        count += before.count(node) == 0;
    return count;
}

} // namespace PN::Testing
