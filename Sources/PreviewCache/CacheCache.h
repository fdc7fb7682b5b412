#pragma once
// The single-file overview store: an append-only file of node records. Saving
// writes a tree (or one tree per channel) at the end of the file and returns
// its offset; loading rebuilds in-memory trees from the part of the file that
// existed when it was opened. Machine byte order (little-endian), no header.
//
// Node record, at the offset that names the node:
//   frame count (int64) | 1 (int32) | 0 (int32) | oversampling factor (int64) |
//   pair count (int64) | child count (uint32) | 0 (int32) |
//   child record offsets (int64 each) | pairs (minimum, maximum as int16)
// Multi-channel record: channel count (uint32) | root record offsets (int64 each).
// A child's record always lies before its parent's.

#include "PreviewCache/CacheNode.h"

#include "Utils/FDHandle.h"
#include "Utils/MappedFile.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace PN {

class CacheCache {
public:
    // Opens or creates the file (owner read and write) and maps what it holds.
    explicit CacheCache(const std::string& fileName);
    ~CacheCache();

    CacheCache(const CacheCache&) = delete;
    CacheCache& operator=(const CacheCache&) = delete;

    // Writes the tree at the end of the file; the offset of its root record.
    // A subtree shared within the tree is written once.
    long long Save(const CacheNodePtr& node);
    long long SaveMC(const MCCache& trees);

    // Rebuilds a tree from the file as it was at opening. A record that does
    // not hold a well-formed tree (the file is outside input) throws
    // std::runtime_error; nothing past the mapped bytes is ever read.
    CacheNodePtr Load(long long offset);
    MCCache LoadMC(long long offset);

private:
    long long SaveNode(const CacheNodePtr& node, std::unordered_map<const CacheNode*, long long>& saved);
    long long AppendRecord(const void* bytes, size_t length, const char* context);
    CacheNodePtr LoadNode(long long offset, int depth, std::unordered_map<long long, CacheNodePtr>& loaded);
    const unsigned char* Bytes(long long offset, long long length) const;

    std::string path_;
    FDHandle fd_;
    int64_t length_ = 0;
    MappedFile view_;
};

// The process-wide single-file store (none until set).
void SetGlobalCacheCache(const std::string& fileName);
void ClearGlobalCacheCache();
// Empty trees (and a logged error for a damaged record) when there is no store.
MCCache LoadGlobalCacheCache(long long offset);
CacheNodePtr LoadNodeFromGlobalCacheCache(long long offset);
// 0 when there is no store.
long long SaveToGlobalCacheCache(const CacheNodePtr& node);
long long SaveMCToGlobalCacheCache(const MCCache& trees);

} // namespace PN
