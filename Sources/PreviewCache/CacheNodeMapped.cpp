// Overview nodes in the mapped store: moving a tree into the files and
// reading nodes back from their records.

#include "PreviewCache/CacheNode.h"

#include "PreviewCache/GrowingMappedFile.h"
#include "PreviewCache/MappedCacheCache.h"
#include "PreviewCache/PairKernels.h"
#include "PreviewCache/RecordBytes.h"
#include "Utils/Assert.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include <boost/shared_ptr.hpp>

namespace PN {

namespace {
// Keeps nodes as flat records in the tree file: frame count at byte 0, offset of the pairs at 8,
// child count at 16, then one 8-byte record offset per child after the header. The pairs
// themselves go to the sample file of the node's level. Children are stored before their parent,
// because the parent's record holds their offsets. MoveFilledToStore builds new mapped nodes and
// gathers its writes in StoreWrites, while CacheTree turns existing nodes into mapped ones in
// place. Reading back is lazy, one child record or one block of pairs at a time.
constexpr int64_t kRecordHeader = RecordBytes::kMappedNodeHeader;
using RecordBytes::ReadAt;
using RecordBytes::WriteAt;

// What a mapped node shows when the store it lived in is gone.
const PreviewCacheSample* EmptyPairs()
{
    static const std::vector<PreviewCacheSample> pairs = [] {
        std::vector<PreviewCacheSample> v(2 * maxNodeSize * 2);
        PairKernels::FillPairs(v.data(), maxNodeSize * 2, emptyPairMin, emptyPairMax);
        return v;
    }();
    return pairs.data();
}
} // namespace

// Reads the counts from the record, so its bytes must already be in the file; the constructor
// below takes them from the caller instead.
CacheNode::CacheNode(MappedTag, int level, const unsigned char* record, int64_t offset) : level_(level)
{
    frameCount_ = ReadAt<int64_t>(record, 0);
    childCount_ = ReadAt<int32_t>(record, 16);
    implMapped_ = record;
    mappedOffset_ = offset;
}

CacheNode::CacheNode(MappedTag, int level, SampleTime frameCount, int childCount, const unsigned char* record,
                     int64_t offset)
    : level_(level), childCount_(childCount), frameCount_(frameCount), implMapped_(record), mappedOffset_(offset)
{
}

// Builds a fresh node on each call, so two calls with the same index give different objects over
// the same record. The index is not checked here.
CacheNodePtr CacheNode::MappedChild(int i) const
{
    MappedCacheCache* mcc = TheMappedCacheCache();
    PN_ASSERT(mcc);
    if (!mcc)
        return CacheNodePtr(new CacheNode(SampleTime(0)));
    const int64_t offset = ReadAt<int64_t>(implMapped_, static_cast<size_t>(kRecordHeader + 8 * i));
    // The record's length depends on its child count, so the header is fetched alone first. The
    // second request covers the whole record, as the area holding the header may end before the
    // child offsets do.
    const auto* header = static_cast<const unsigned char*>(mcc->TreeFile().GetPtr(offset, kRecordHeader));
    const int32_t children = ReadAt<int32_t>(header, 16);
    const auto* record = static_cast<const unsigned char*>(
        mcc->TreeFile().GetPtr(offset, kRecordHeader + 8 * static_cast<int64_t>(children)));
    // A record does not hold its level; it follows from the parent's.
    return CacheNodePtr(new CacheNode(MappedTag{}, level_ - 1, record, offset));
}

const PreviewCacheSample* CacheNode::MappedSamples() const
{
    MappedCacheCache* mcc = TheMappedCacheCache();
    PN_ASSERT(mcc);
    if (!mcc || !implMapped_)
        return EmptyPairs();
    const int64_t pairOffset = ReadAt<int64_t>(implMapped_, 8);
    const auto* pairs =
        static_cast<const PreviewCacheSample*>(mcc->SampleFile(level_)->GetPtr(pairOffset, 4 * CacheSize()));
    // Later readers can take the pointer from samples_ without asking the file again. It stays
    // good because areas are never unmapped while the file object lives.
    samples_.store(pairs, std::memory_order_release);
    return pairs;
}

long long CacheNode::CacheOffset() const
{
    if (!implMapped_)
        return 0;
    PN_ASSERT(TheMappedCacheCache()).Msg("mcc");
    return mappedOffset_;
}

struct CacheNode::StoreWrites {
    explicit StoreWrites(MappedCacheCache& s) : store(s), records(s.TreeFile()) {}

    GrowingMappedFile::Batch& Pairs(int level)
    {
        auto it = pairs.find(level);
        if (it == pairs.end()) {
            // The batch holds only a reference to the file, so the shared pointer stored beside it
            // keeps that file alive until Write.
            boost::shared_ptr<GrowingMappedFile> file = store.SampleFile(level);
            it = pairs.emplace(level, std::make_pair(file, GrowingMappedFile::Batch(*file))).first;
        }
        return it->second.second;
    }
    // Every record and pair reaches its file; before the moved tree is handed out.
    void Write()
    {
        for (auto& [level, file] : pairs)
            file.second.Write();
        records.Write();
    }

    MappedCacheCache& store;
    // Shared subtrees (silence repeats one node) are written once.
    std::unordered_map<const CacheNode*, int64_t> written;
    GrowingMappedFile::Batch records;
    std::map<int, std::pair<boost::shared_ptr<GrowingMappedFile>, GrowingMappedFile::Batch>> pairs;
};

// Returns the offset of this node's record, adding the whole subtree below it first. The offset is
// final at once, though the bytes may still wait in a batch.
int64_t CacheNode::WriteToStore(StoreWrites& writes) const
{
    if (implMapped_)
        return mappedOffset_;
    // Keyed by address, which works because the caller's reference to the original tree keeps its
    // nodes alive. A node in two slots gets one record, and both slots store the same offset.
    if (auto it = writes.written.find(this); it != writes.written.end())
        return it->second;
    std::vector<unsigned char> record(static_cast<size_t>(kRecordHeader + 8 * static_cast<int64_t>(childCount_)));
    for (int i = 0; i < childCount_; ++i)
        WriteAt<int64_t>(record.data(), static_cast<size_t>(kRecordHeader + 8 * i),
                         ChildSlots()[i]->WriteToStore(writes));
    const int64_t pairOffset = writes.Pairs(level_).Add(samples_.load(std::memory_order_relaxed), 4 * CacheSize());
    WriteAt<int64_t>(record.data(), 0, frameCount_);
    WriteAt<int64_t>(record.data(), 8, pairOffset);
    WriteAt<int32_t>(record.data(), 16, childCount_);
    const int64_t offset = writes.records.Add(record.data(), static_cast<int64_t>(record.size()));
    writes.written.emplace(this, offset);
    return offset;
}

CacheNodePtr CacheNode::MoveFilledToStore(CacheNodePtr self) const
{
    PN_ASSERT(this == self.get());
    MappedCacheCache* store = TheMappedCacheCache();
    if (!store)
        return self;
    StoreWrites writes(*store);
    CacheNodePtr moved = MoveFilledToStore(std::move(self), writes);
    writes.Write();
    return moved;
}

CacheNodePtr CacheNode::MoveFilledToStore(CacheNodePtr self, StoreWrites& writes) const
{
    if (implMapped_)
        return self;
    // A node at capacity is stored with everything below it; a partly filled one stays in memory
    // and only its children are tried.
    if (frameCount_ >= Capacity(level_)) {
        const int64_t offset = WriteToStore(writes);
        // The record is not read here: touching its page would bring it back
        // into memory (and its bytes may still be on their way).
        const auto* record = static_cast<const unsigned char*>(
            writes.store.TreeFile().GetPtr(offset, kRecordHeader + 8 * static_cast<int64_t>(childCount_)));
        return CacheNodePtr(new CacheNode(MappedTag{}, level_, frameCount_, childCount_, record, offset));
    }
    if (childCount_ == 0)
        return self;
    std::vector<CacheNodePtr> children = Children();
    bool changed = false;
    for (CacheNodePtr& child : children) {
        // An unchanged child comes back as the same pointer, so comparing pointers is enough to
        // tell whether anything moved.
        CacheNodePtr moved = child->MoveFilledToStore(child, writes);
        if (moved != child) {
            child = std::move(moved);
            changed = true;
        }
    }
    if (!changed)
        return self;
    // A copy above the moved children; `self` stays as it was for its readers.
    CacheNodePtr copy(NewNode(level_, frameCount_, childCount_, Pairs::Uninitialised));
    // Writing through the const pointer is fine here, since nobody else holds the copy yet.
    auto* node = const_cast<CacheNode*>(copy.get());
    std::copy_n(CacheSamples(), 2 * CacheSize(), node->CacheSamples());
    std::move(children.begin(), children.end(), node->ChildSlots());
    return copy;
}

// Returns how many nodes this call stored. A child found in a second slot is already mapped by
// then, so it is neither written nor counted again.
int CacheNode::CacheTree(int depth) const
{
    if (implMapped_)
        return 0;
    MappedCacheCache* mcc = TheMappedCacheCache();
    PN_ASSERT(mcc);
    if (!mcc)
        return 0;
    int count = 1;
    for (int i = 0; i < childCount_; ++i) {
        // The walk's own reference: a child held only by this node then counts 2.
        CacheNodePtr child = ChildSlots()[i];
        if (!child->implMapped_)
            count += child->CacheTree(depth + 1);
    }
    const int64_t pairBytes = 4 * CacheSize();
    int64_t pairOffset = 0;
    void* pairs = mcc->SampleFile(level_)->Allocate(pairBytes, &pairOffset);
    std::memcpy(pairs, samples_.load(std::memory_order_relaxed), static_cast<size_t>(pairBytes));
    int64_t recordOffset = 0;
    auto* record = static_cast<unsigned char*>(
        mcc->TreeFile().Allocate(kRecordHeader + 8 * static_cast<int64_t>(childCount_), &recordOffset));
    WriteAt<int64_t>(record, 0, frameCount_);
    WriteAt<int64_t>(record, 8, pairOffset);
    WriteAt<int32_t>(record, 16, childCount_);
    for (int i = 0; i < childCount_; ++i)
        WriteAt<int64_t>(record, static_cast<size_t>(kRecordHeader + 8 * i), ChildSlots()[i]->mappedOffset_);
    // Published only after the memcpy, so a reader that acquires the new pointer sees complete
    // pairs.
    samples_.store(static_cast<const PreviewCacheSample*>(pairs), std::memory_order_release);
    implMapped_ = record;
    mappedOffset_ = recordOffset;
    // Two references are the parent's slot and the walk's own, so no reader can still be using the
    // block. A node in two slots counts 3 and keeps it, as does the root at depth 0.
    if (depth > 0 && refCount_.load(std::memory_order_acquire) == 2)
        const_cast<CacheNode*>(this)->ReleaseBlock();
    return count;
}

} // namespace PN
