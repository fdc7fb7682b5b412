#pragma once
// The mapped overview store: a folder holding a tree file ("tree") of node
// records and one pair file per tree level ("cache-<level>"). Saving moves a
// tree into the files in place (CacheNode::CacheTree), after which its nodes
// read their records and pairs straight from the mapped files; loading builds
// nodes that live in the files only. Files are in the machine's byte order
// (little-endian) with no header.
//
// Tree file records:
//   node:          frame count (int64) | pair offset in cache-<level> (int64) |
//                  child count (int32) | child record offsets (int64 each)
//   multi-channel: channel count (int32) | root record offsets (int64 each)
// A child's record always lies before its parent's; a record's level is found
// by following first children down to a leaf (level 0).

#include "PreviewCache/CacheNode.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace PN {

class GrowingMappedFile;
class RunLoopThread;

class MappedCacheCache {
public:
    // Opens (or creates) the tree file of `folder`; the background thread
    // starts with the first move handed to it.
    explicit MappedCacheCache(const std::string& folder);
    // Stops the background thread (a running move completes), then closes the files.
    // Nodes that live in these files must be gone before.
    ~MappedCacheCache();

    MappedCacheCache(const MappedCacheCache&) = delete;
    MappedCacheCache& operator=(const MappedCacheCache&) = delete;

    // The pair file of a level, opened (created) on first use.
    boost::shared_ptr<GrowingMappedFile> SampleFile(int level);
    GrowingMappedFile& TreeFile() { return *treeFile_; }

    // Moves the trees into the files and returns the offset of a multi-channel record.
    long long SaveMC(const MCCache& trees);
    // Hands every 1001st request to the background thread, which moves the trees into the files.
    void BGCaching(const MCCache& trees);
    // Returns once every move handed to the background thread has run.
    void FlushBackground();
    // The trees of the multi-channel record at `offset`; empty (and logged) when
    // the offset or any record under it is damaged.
    MCCache Load(long long offset);
    // One node from its record; null (and logged) when damaged.
    CacheNodePtr LoadNode(long long offset);
    // The level of the record at `offset`: 0 for a leaf; -1 when damaged.
    int RecordLevel(long long offset);

    // Drops the files' pages from this process's resident memory (they are
    // read back when needed): pages that were read stay mapped otherwise, and
    // a long render reads most of them once.
    void ReleaseResidentPages();
    // Hands what the files gained to the disk as they grow (GrowingMappedFile::WriteBack).
    void WriteBack();

    void TruncateAll();
    void DumpAreas();

    std::string Folder() const;
    void SetFolder(const std::string& folder);

private:
    void DoBGCaching(const MCCache& trees);
    RunLoopThread& BackgroundThread();
    // The sample files as they are now, each kept alive by its pointer.
    std::vector<boost::shared_ptr<GrowingMappedFile>> SampleFiles();
    // Checks the record at `offset` and everything under it; the level, or -1.
    int CheckRecord(int64_t offset, int depth, std::unordered_map<int64_t, int>& checked);

    mutable std::mutex folderMutex_;
    std::string folder_;
    std::unique_ptr<GrowingMappedFile> treeFile_;
    std::mutex sampleFilesMutex_;
    std::map<int, boost::shared_ptr<GrowingMappedFile>> sampleFiles_;
    std::atomic<int> bgRequests_{0};
    std::once_flag bgStart_;
    std::atomic<bool> bgStarted_{false};
    std::unique_ptr<RunLoopThread> bgThread_;
};

// The process-wide mapped store, or null.
MappedCacheCache* TheMappedCacheCache();
// Creates the folder when missing and makes a new store on it the process-wide one.
void InitMappedCacheCache(const std::string& folder);
// Destroys the process-wide store.
void ShutdownMappedCacheCache();
// The program's start-up: a process-wide store of this run's own in a new
// folder "Peltrane Overviews.XXXXXX" under `base`, locked for the run's life
// and destroyed and removed with its files at exit; returns the folder. Such
// folders under `base` whose run has ended without removing its own (a crash)
// are removed first. Throws SystemError "MakeDir, mkdir" when the folder
// cannot be made.
std::string InitRunMappedCacheCache(const std::string& base);
// The exit hook of that store: destroys it and removes its folder.
void CloseRunMappedCacheCache();
// Replaces `oldPrefix` of the process-wide store's folder by `newPrefix`
// (files opened later use the new folder).
void RebaseMappedCacheCacheFolder(const std::string& oldPrefix, const std::string& newPrefix);

} // namespace PN
