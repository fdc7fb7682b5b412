#pragma once
// Overview trees: immutable trees of (minimum, maximum) pairs, one per channel
// of a rendered sound. A leaf pair summarises 20 frames, each level up four
// times as many. Trees are shared between versions of a sound: every operation
// that derives a tree builds new nodes along the paths it touches and returns a
// new root; a published node never changes (apart from the move into the
// mapped store, which changes where its data lives, never what it says).

#include "PreviewCache/MultiChannelContainer.h"
#include "Utils/Range.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <boost/intrusive_ptr.hpp>

namespace PN {

// Full scale 1.0 is 32767.
typedef int16_t PreviewCacheSample;

class CacheNode;
class MappedCacheCache;
typedef boost::intrusive_ptr<const CacheNode> CacheNodePtr;
typedef MultiChannelContainer<CacheNodePtr> MCCache;

void intrusive_ptr_add_ref(const CacheNode* node);
void intrusive_ptr_release(const CacheNode* node);

constexpr SampleTime firstOversamplingFactor = 20;
constexpr SampleTime nextOversamplingFactor = 4;
constexpr SampleTime maxNodeSize = 512;
constexpr int oversamplingLevelCount = 29;

// 20 * 4^level for level 0 ... 28: the frames one pair summarises at each level.
inline constexpr std::array<SampleTime, oversamplingLevelCount> OversamplingFactors = [] {
    std::array<SampleTime, oversamplingLevelCount> factors{};
    SampleTime factor = firstOversamplingFactor;
    for (auto& f : factors) {
        f = factor;
        factor *= nextOversamplingFactor;
    }
    return factors;
}();

// Index of `factor` in OversamplingFactors; 0 when it is not there.
int OversamplingLevel(SampleTime factor);

// The empty pair (no data yet) and the conversions between stored and float values.
constexpr PreviewCacheSample emptyPairMin = 32767;
constexpr PreviewCacheSample emptyPairMax = -32767;
constexpr float previewSampleToFloat = 3.0518509447574615e-05f; // 32769 / 2^30

inline float PreviewToFloat(PreviewCacheSample value) { return static_cast<float>(value) * previewSampleToFloat; }
// Clamps to [-1, 1] and truncates toward zero (a NaN gives 0).
inline PreviewCacheSample PreviewFromFloat(float value)
{
    if (value != value)
        return 0;
    value = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    return static_cast<PreviewCacheSample>(value * 32767.0f);
}

class CacheNode {
public:
    // An all-zero tree of `frameCount` frames; 0 frames give a leaf with one empty pair.
    explicit CacheNode(SampleTime frameCount);
    // A node holding `children` and a copy of the 2 * CacheSize() values of `cache`.
    CacheNode(SampleTime oversamplingFactor, SampleTime frameCount, std::vector<PreviewCacheSample>& cache,
              std::vector<CacheNodePtr>& children);
    // A childless node whose pairs are zero pairs (`zero`) or empty pairs.
    CacheNode(SampleTime oversamplingFactor, SampleTime frameCount, bool zero);
    ~CacheNode();

    CacheNode(const CacheNode&) = delete;
    CacheNode& operator=(const CacheNode&) = delete;

    SampleTime FrameCount() const { return frameCount_; }
    SampleTime OversamplingFactor() const { return OversamplingFactors[static_cast<size_t>(level_)]; }
    int Level() const { return level_; }
    int ChildCount() const { return childCount_; }
    SampleTime CacheSize() const { return (frameCount_ - 1) / OversamplingFactor() + 1; }

    CacheNodePtr Child(int i) const;
    std::vector<CacheNodePtr> Children() const;

    const PreviewCacheSample* CacheSamples() const;
    // Only for a node that is still being built.
    PreviewCacheSample* CacheSamples();

    // Offset of the node's record in the mapped tree file; 0 when not mapped.
    long long CacheOffset() const;
    bool IsMapped() const { return implMapped_ != nullptr; }
    // Moves the subtree into the process-wide mapped store; returns the nodes
    // written. The one operation that changes published nodes: no other thread
    // may read the tree while it runs.
    int CacheTree(int depth) const;
    // The same tree with every full subtree (one that appending can no longer
    // change) replaced by a node of the process-wide mapped store; `self` when
    // there is no store or nothing is full. Unlike CacheTree it changes no
    // node: the nodes it replaces stay whole for whoever still holds them and
    // leave memory with the last tree that reaches them, so other threads may
    // read `self` meanwhile. The filler calls it after every block it appends,
    // which keeps a growing tree's memory to the nodes along its right edge.
    CacheNodePtr MoveFilledToStore(CacheNodePtr self) const;

    // Checks this node against its children (one level, no descent); reports by assertion.
    bool CheckTree() const;

    // --- lists of nodes
    static SampleTime TotalFrames(const std::vector<CacheNodePtr>& nodes);
    static bool SameOversamplingFactor(const std::vector<CacheNodePtr>& nodes);
    static SampleTime MinOversamplingFactor(const std::vector<CacheNodePtr>& nodes);
    static SampleTime MaxFrameCount(const std::vector<CacheNodePtr>& nodes);

    // --- building (nodes are returned with every pair filled and checked)
    static std::vector<CacheNodePtr> BuildRoots(const std::vector<CacheNodePtr>& children);
    static std::vector<CacheNodePtr> LevelNodes(std::vector<CacheNodePtr> children, SampleTime oversamplingFactor);
    static CacheNodePtr MakeRoot(std::vector<CacheNodePtr> nodes);
    static CacheNodePtr WrapInParent(CacheNodePtr node);
    static CacheNodePtr CreateEmptyNode(SampleTime size);

    // --- filling a node that is still being built
    void Add(const PreviewCacheSample* src, SampleTime oversamplingFactor, SampleTime dest, SampleTime srcBeg,
             SampleTime srcEnd);
    void FillFromChildren();
    void AddAudio(const float* values, SampleTime begin, SampleTime end);
    void AddTo(CacheNode& target, SampleTime dest, SampleTime srcBeg, SampleTime srcEnd) const;

    // --- appending (returns the new root)
    CacheNodePtr Append(CacheNodePtr self, const float* samples, SampleTime size) const;
    CacheNodePtr Append(CacheNodePtr self, const PreviewCacheSample* samples, SampleTime oversamplingFactor,
                        SampleTime size) const;
    std::vector<CacheNodePtr> AppendHelper(CacheNodePtr self, const float* samples, SampleTime size) const;
    std::vector<CacheNodePtr> AppendHelper(CacheNodePtr self, const PreviewCacheSample* samples,
                                           SampleTime oversamplingFactor, SampleTime size) const;

    // --- edits (return the new root; `self` itself when nothing changes)
    CacheNodePtr Erase(CacheNodePtr self, SampleTime begin, SampleTime end) const;
    CacheNodePtr SubSet(CacheNodePtr self, SampleTime begin, SampleTime end) const;
    CacheNodePtr Insert(CacheNodePtr self, SampleTime pos, CacheNodePtr toInsert) const;
    CacheNodePtr Insert(CacheNodePtr self, SampleTime pos, const PreviewCacheSample* samples,
                        SampleTime oversamplingFactor, SampleTime size) const;
    CacheNodePtr InsertVoid(CacheNodePtr self, SampleTime pos, SampleTime size) const;
    CacheNodePtr Update(CacheNodePtr self, SampleTime pos, const PreviewCacheSample* samples,
                        SampleTime oversamplingFactor, SampleTime size) const;
    std::vector<CacheNodePtr> InsertHelper(CacheNodePtr self, SampleTime pos,
                                           const std::vector<CacheNodePtr>& nodes) const;

    // --- queries: per pixel (minimum, maximum) as floats, two per pixel
    // False when the tree would need pairs finer than 20 frames; `out` is then
    // partly written and must not be drawn. Pixels that get no data read
    // (1, -1); pixels past the end of the tree read (0, 0).
    bool GetMinMax(float* out, double pixelsPerFrame, double start, int count) const;
    bool FillMinMax(float* out, double pixelsPerFrame, double start, int count) const;
    void MinMaxFromSamples(float* out, double pixelsPerFrame, double start, int count) const;

private:
    friend void intrusive_ptr_add_ref(const CacheNode* node);
    friend void intrusive_ptr_release(const CacheNode* node);
    friend class MappedCacheCache;

    enum class Pairs { Empty, Zero, Uninitialised };
    struct MappedTag {};

    // A node of `level` with `childCount` null child slots, owned by the caller until published.
    CacheNode(int level, SampleTime frameCount, int childCount, Pairs pairs);
    // A node that lives in the mapped store only.
    CacheNode(MappedTag, int level, const unsigned char* record, int64_t offset);
    CacheNode(MappedTag, int level, SampleTime frameCount, int childCount, const unsigned char* record,
              int64_t offset);

    static CacheNode* NewNode(int level, SampleTime frameCount, int childCount, Pairs pairs);
    // Appending below a node with children: its last child grows by `size` frames.
    template <typename AppendToLast>
    std::vector<CacheNodePtr> AppendToLastChild(SampleTime size, AppendToLast append) const;
    void CheckAppended(const std::vector<CacheNodePtr>& newNodes, SampleTime size) const;
    CacheNodePtr CheckedAppendRoot(CacheNodePtr result, SampleTime size) const;
    static CacheNodePtr NewParent(int level, const CacheNodePtr* children, size_t count);
    void AllocateBlock(SampleTime frameCount, int childCount, Pairs pairs);
    void ReleaseBlock();
    CacheNodePtr* ChildSlots() const;
    CacheNodePtr MappedChild(int i) const;
    const PreviewCacheSample* MappedSamples() const;
    // One move into the store: the nodes written so far and the writes gathered.
    struct StoreWrites;
    // Writes the subtree's heap nodes to the store (each node once, children
    // first) and returns the record offset of this node.
    int64_t WriteToStore(StoreWrites& writes) const;
    CacheNodePtr MoveFilledToStore(CacheNodePtr self, StoreWrites& writes) const;

    // Capacity in frames of a node of `level`, saturated to the range of SampleTime.
    static SampleTime Capacity(int level);

    mutable std::atomic<int32_t> refCount_{0};
    int32_t level_ = 0;
    int32_t childCount_ = 0;
    SampleTime frameCount_ = 0;
    // One allocation: the pairs, then (8-byte aligned) the child pointers.
    mutable void* block_ = nullptr;
    // The pairs: in the block, or in a mapped pair file (filled on first use).
    mutable std::atomic<const PreviewCacheSample*> samples_{nullptr};
    mutable const unsigned char* implMapped_ = nullptr;
    mutable int64_t mappedOffset_ = 0;
};

// The trees' frame counts, in channel order; and the largest of them (0 without channels).
std::vector<SampleTime> MCCacheFrameCounts(const MCCache& cache);
SampleTime MCCacheMaxFrameCount(const MCCache& cache);

} // namespace PN
