/*
 * Stores overview trees as records appended to one file and rebuilds them from a memory map of it.
 * Saving walks a tree depth first through SaveNode, so a parent's record can hold the offsets its
 * children were just given; loading follows those offsets back down through LoadNode, which tests
 * each record's sizes and links before building a node. The map is made once in the constructor,
 * so a record saved through an object becomes loadable only when the file is opened again. The
 * free functions at the end wrap one process-wide store and turn failed loads into empty results.
 */
#include "PreviewCache/CacheCache.h"

#include "PreviewCache/RecordBytes.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace PN {

using RecordBytes::ReadAt;

namespace {
// Size of a node record's fixed part: 8 + 4 + 4 + 8 + 8 + 4 + 4 bytes. Child offsets start here
// and the pairs follow them, so two children and three pairs make 40 + 16 + 12 = 68 bytes.
constexpr size_t kHeader = 40;

std::unique_ptr<CacheCache>& GlobalStore()
{
    static std::unique_ptr<CacheCache> store;
    return store;
}
} // namespace

CacheCache::CacheCache(const std::string& fileName) : path_(fileName)
{
    fd_ = FDHandle(open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.Valid())
        throw SystemError("CacheCache::CacheCache(filename), open");
    length_ = PN::FileSize(fileName);
    // An empty file stays unmapped because a mapping of zero length fails; with length_ at 0,
    // Bytes then refuses any range of one byte or more.
    if (length_ > 0) {
        view_ = MappedFile(fd_.FD(), static_cast<size_t>(length_), 0, 0);
        if (view_.Empty())
            throw SystemError("CacheCache::CacheCache(filename), mmap");
    }
}

CacheCache::~CacheCache()
{
    view_.Release();
}

// The end position found before writing is where the record starts, and it becomes the offset that
// names the record.
long long CacheCache::AppendRecord(const void* bytes, size_t length, const char* context)
{
    const off_t at = lseek(fd_.FD(), 0, SEEK_END);
    if (at < 0)
        throw SystemError(std::string(context) + ", lseek");
    WriteFully(fd_.FD(), bytes, length, context);
    return at;
}

// `saved` maps node addresses to offsets, so a shared subtree is written once and later parents
// reuse its offset. It is valid only while the nodes are alive, which is why each save call starts
// a new one.
long long CacheCache::SaveNode(const CacheNodePtr& node, std::unordered_map<const CacheNode*, long long>& saved)
{
    if (!node)
        throw std::invalid_argument("There is no overview tree to save.");
    if (auto it = saved.find(node.get()); it != saved.end())
        return it->second;
    std::vector<long long> children;
    for (const CacheNodePtr& child : node->Children())
        children.push_back(SaveNode(child, saved));
    std::vector<unsigned char> record;
    record.reserve(kHeader + 8 * children.size() + 4 * static_cast<size_t>(node->CacheSize()));
    RecordBytes::Append<int64_t>(record, node->FrameCount());
    RecordBytes::Append<int32_t>(record, 1);
    RecordBytes::Append<int32_t>(record, 0);
    RecordBytes::Append<int64_t>(record, node->OversamplingFactor());
    RecordBytes::Append<int64_t>(record, node->CacheSize());
    RecordBytes::Append<uint32_t>(record, static_cast<uint32_t>(children.size()));
    RecordBytes::Append<int32_t>(record, 0);
    for (long long offset : children)
        RecordBytes::Append<int64_t>(record, offset);
    const auto* pairs = reinterpret_cast<const unsigned char*>(node->CacheSamples());
    // CacheSize counts pairs, and each takes 4 bytes: two 16-bit values.
    record.insert(record.end(), pairs, pairs + 4 * node->CacheSize());
    const long long offset = AppendRecord(record.data(), record.size(), "CacheCache::Save()");
    saved.emplace(node.get(), offset);
    return offset;
}

long long CacheCache::Save(const CacheNodePtr& node)
{
    std::unordered_map<const CacheNode*, long long> saved;
    return SaveNode(node, saved);
}

long long CacheCache::SaveMC(const MCCache& trees)
{
    // One map serves all channels, so a subtree shared between channels is also written once. The
    // roots reach the file inside the loop, ahead of the record that lists them.
    std::unordered_map<const CacheNode*, long long> saved;
    std::vector<unsigned char> record;
    RecordBytes::Append<uint32_t>(record, static_cast<uint32_t>(trees.size()));
    for (const CacheNodePtr& root : trees)
        RecordBytes::Append<int64_t>(record, SaveNode(root, saved));
    return AppendRecord(record.data(), record.size(), "CacheCache::SaveMC()");
}

const unsigned char* CacheCache::Bytes(long long offset, long long length) const
{
    // Comparing with length_ - offset avoids overflow in offset + length. With 100 bytes mapped,
    // offset 60 allows a length of 40 but not 41.
    if (offset < 0 || length < 0 || offset > length_ || length > length_ - offset)
        return nullptr;
    return static_cast<const unsigned char*>(view_.Address()) + offset;
}

CacheNodePtr CacheCache::LoadNode(long long offset, int depth, std::unordered_map<long long, CacheNodePtr>& loaded)
{
    // Restores the sharing that saving kept: parents naming the same offset get the same node.
    if (auto it = loaded.find(offset); it != loaded.end())
        return it->second;
    const auto damaged = [&] {
        return std::runtime_error("The overview cache file " + path_ + " is damaged at offset " +
                                  std::to_string(offset) + ".");
    };
    // Levels go no deeper than the factor table; a longer chain is damaged.
    if (depth >= oversamplingLevelCount)
        throw damaged();
    const unsigned char* header = Bytes(offset, kHeader);
    if (!header)
        throw damaged();
    const int64_t frames = ReadAt<int64_t>(header, 0);
    const int32_t valuesPerPair = ReadAt<int32_t>(header, 8);
    const int64_t factor = ReadAt<int64_t>(header, 16);
    const int64_t pairs = ReadAt<int64_t>(header, 24);
    const uint32_t childCount = ReadAt<uint32_t>(header, 32);
    const int level = OversamplingLevel(factor);
    // The factor must equal its table entry exactly, since the level derived from it drives the
    // child checks below.
    if (valuesPerPair != 1 || OversamplingFactors[static_cast<size_t>(level)] != factor || frames < 0)
        throw damaged();
    // The first test keeps factor * maxNodeSize from overflowing; for a larger factor no int64
    // frame count could exceed the product by more than rounding, so the limit is skipped.
    if (factor <= std::numeric_limits<int64_t>::max() / maxNodeSize && frames > factor * maxNodeSize)
        throw damaged();
    // One pair covers up to `factor` frames, rounded up, and an empty node still has one. For a
    // factor of 4, 8 frames need 2 pairs and 9 need 3. Only level 0 may be without children, and
    // it must be.
    if (pairs != (frames == 0 ? 1 : (frames - 1) / factor + 1) || (level == 0) != (childCount == 0))
        throw damaged();
    // The whole record must lie inside the map before childCount is used to reserve memory or read
    // offsets, so a damaged count fails here.
    const unsigned char* record = Bytes(offset, static_cast<long long>(kHeader + 8ull * childCount) + 4 * pairs);
    if (!record)
        throw damaged();

    std::vector<CacheNodePtr> children;
    children.reserve(childCount);
    int64_t sum = 0;
    for (uint32_t i = 0; i < childCount; ++i) {
        const int64_t childOffset = ReadAt<int64_t>(record, kHeader + 8 * i);
        // Children are written before their parent, which also rules out cycles.
        if (childOffset < 0 || childOffset >= offset)
            throw damaged();
        CacheNodePtr child = LoadNode(childOffset, depth + 1, loaded);
        // Children sit exactly one level below their parent, and their frame counts must add up to
        // the parent's.
        if (child->Level() != level - 1)
            throw damaged();
        sum += child->FrameCount();
        children.push_back(std::move(child));
    }
    if (childCount > 0 && sum != frames)
        throw damaged();
    std::vector<PreviewCacheSample> cache(static_cast<size_t>(2 * pairs));
    std::memcpy(cache.data(), record + kHeader + 8ull * childCount, static_cast<size_t>(4 * pairs));
    CacheNodePtr node(new CacheNode(factor, frames, cache, children));
    loaded.emplace(offset, node);
    return node;
}

CacheNodePtr CacheCache::Load(long long offset)
{
    std::unordered_map<long long, CacheNodePtr> loaded;
    return LoadNode(offset, 0, loaded);
}

MCCache CacheCache::LoadMC(long long offset)
{
    const unsigned char* header = Bytes(offset, 4);
    const uint32_t count = header ? ReadAt<uint32_t>(header, 0) : 0;
    // The count has to be read before the full record length is known, so the range is checked
    // twice; a failure of either ends in the same error.
    const unsigned char* record = header ? Bytes(offset, 4 + 8ll * count) : nullptr;
    if (!record)
        throw std::runtime_error("The overview cache file " + path_ + " has no trees at offset " +
                                 std::to_string(offset) + ".");
    std::unordered_map<long long, CacheNodePtr> loaded;
    MCCache trees;
    for (uint32_t i = 0; i < count; ++i)
        trees.push_back(LoadNode(ReadAt<int64_t>(record, 4 + 8 * static_cast<size_t>(i)), 0, loaded));
    return trees;
}

void SetGlobalCacheCache(const std::string& fileName)
{
    // The new store is opened before the old one is replaced, so if opening throws, the previous
    // store stays in use.
    auto store = std::make_unique<CacheCache>(fileName);
    GlobalStore() = std::move(store);
}

void ClearGlobalCacheCache() { GlobalStore().reset(); }

MCCache LoadGlobalCacheCache(long long offset)
{
    if (!GlobalStore())
        return {};
    try {
        return GlobalStore()->LoadMC(offset);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e.what();
        return {};
    }
}

CacheNodePtr LoadNodeFromGlobalCacheCache(long long offset)
{
    if (!GlobalStore())
        return {};
    try {
        return GlobalStore()->Load(offset);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e.what();
        return {};
    }
}

// Unlike the load functions, this does not catch: a null node or a failed write throws to the
// caller when a store is set.
long long SaveToGlobalCacheCache(const CacheNodePtr& node)
{
    return GlobalStore() ? GlobalStore()->Save(node) : 0;
}

long long SaveMCToGlobalCacheCache(const MCCache& trees)
{
    return GlobalStore() ? GlobalStore()->SaveMC(trees) : 0;
}

} // namespace PN
