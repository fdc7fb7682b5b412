#include "PreviewCache/MappedCacheCache.h"
#include "Utils/StdoutArchive.h"

#include "PreviewCache/GrowingMappedFile.h"
#include "PreviewCache/RecordBytes.h"
#include "Utils/Assert.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/RunLoopThread.h"
#include "Utils/SystemError.h"

#include "Utils/FDHandle.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace PN {

namespace {
constexpr int64_t kRecordHeader = RecordBytes::kMappedNodeHeader;
using RecordBytes::ReadAt;
// A request in this many is handed to the background thread.
constexpr int kBackgroundEvery = 1001;

std::unique_ptr<MappedCacheCache>& GlobalMappedStore()
{
    static std::unique_ptr<MappedCacheCache> store;
    return store;
}
} // namespace

MappedCacheCache::MappedCacheCache(const std::string& folder)
    : folder_(folder), treeFile_(std::make_unique<GrowingMappedFile>(folder + "/tree"))
{
}

// Most runs render a few short sounds, or none, and never hand a move over.
RunLoopThread& MappedCacheCache::BackgroundThread()
{
    std::call_once(bgStart_, [this] {
        bgThread_ = std::make_unique<RunLoopThread>("MappedCacheCache::BGCachingThread()", NewThreadQOS::Utility);
        bgStarted_.store(true, std::memory_order_release);
    });
    return *bgThread_;
}

MappedCacheCache::~MappedCacheCache()
{
    bgThread_.reset();
    sampleFiles_.clear();
    treeFile_.reset();
}

std::string MappedCacheCache::Folder() const
{
    std::lock_guard<std::mutex> lock(folderMutex_);
    return folder_;
}

void MappedCacheCache::SetFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex_);
    folder_ = folder;
}

boost::shared_ptr<GrowingMappedFile> MappedCacheCache::SampleFile(int level)
{
    std::lock_guard<std::mutex> lock(sampleFilesMutex_);
    boost::shared_ptr<GrowingMappedFile>& file = sampleFiles_[level];
    if (!file)
        file = boost::shared_ptr<GrowingMappedFile>(new GrowingMappedFile(Folder() + "/cache-" + std::to_string(level)));
    return file;
}

void MappedCacheCache::FlushBackground()
{
    if (bgStarted_.load(std::memory_order_acquire))
        bgThread_->Flush();
}

long long MappedCacheCache::SaveMC(const MCCache& trees)
{
    FlushBackground();
    bgRequests_.store(0);
    std::vector<int64_t> offsets;
    for (const CacheNodePtr& root : trees) {
        PN_ASSERT(root);
        if (!root) {
            offsets.push_back(0);
            continue;
        }
        root->CacheTree(0);
        offsets.push_back(root->CacheOffset());
    }
    int64_t offset = 0;
    auto* record = static_cast<unsigned char*>(
        treeFile_->Allocate(4 + 8 * static_cast<int64_t>(offsets.size()), &offset));
    const int32_t count = static_cast<int32_t>(offsets.size());
    std::memcpy(record, &count, 4);
    for (size_t i = 0; i < offsets.size(); ++i)
        std::memcpy(record + 4 + 8 * i, &offsets[i], 8);
    return offset;
}

void MappedCacheCache::BGCaching(const MCCache& trees)
{
    if (bgRequests_.fetch_add(1) + 1 < kBackgroundEvery)
        return;
    bgRequests_.store(0);
    BackgroundThread().Post([this, trees] { DoBGCaching(trees); });
}

void MappedCacheCache::DoBGCaching(const MCCache& trees)
{
    try {
        for (const CacheNodePtr& root : trees)
            if (root)
                root->CacheTree(0);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Could not move overview trees into the cache files: " << e;
    }
}

int MappedCacheCache::CheckRecord(int64_t offset, int depth, std::unordered_map<int64_t, int>& checked)
{
    if (auto it = checked.find(offset); it != checked.end())
        return it->second;
    // Levels run from 0 to the last factor; a deeper chain is damaged (and must not recurse further).
    if (depth >= oversamplingLevelCount)
        return -1;
    const void* header = treeFile_->GetUsedPtr(offset, kRecordHeader);
    if (!header)
        return -1;
    const int64_t frames = ReadAt<int64_t>(header, 0);
    const int64_t pairOffset = ReadAt<int64_t>(header, 8);
    const int32_t children = ReadAt<int32_t>(header, 16);
    if (children < 0 || frames < 0)
        return -1;
    const void* record = treeFile_->GetUsedPtr(offset, kRecordHeader + 8 * static_cast<int64_t>(children));
    if (!record)
        return -1;
    int level = 0;
    if (children > 0) {
        int64_t sum = 0;
        int childLevel = -1;
        for (int32_t i = 0; i < children; ++i) {
            const int64_t child = ReadAt<int64_t>(record, static_cast<size_t>(kRecordHeader + 8 * i));
            // Children are written before their parent: this also rules out cycles.
            if (child < 0 || child >= offset)
                return -1;
            const int l = CheckRecord(child, depth + 1, checked);
            if (l < 0 || (childLevel >= 0 && l != childLevel))
                return -1;
            childLevel = l;
            const int64_t childFrames = ReadAt<int64_t>(treeFile_->GetUsedPtr(child, kRecordHeader), 0);
            if (childFrames > std::numeric_limits<int64_t>::max() - sum)
                return -1;
            sum += childFrames;
        }
        level = childLevel + 1;
        if (level >= oversamplingLevelCount || sum != frames)
            return -1;
    }
    const SampleTime factor = OversamplingFactors[static_cast<size_t>(level)];
    if (factor <= std::numeric_limits<int64_t>::max() / maxNodeSize && frames > factor * maxNodeSize)
        return -1;
    const int64_t pairs = frames == 0 ? 1 : (frames - 1) / factor + 1;
    if (!SampleFile(level)->GetUsedPtr(pairOffset, 4 * pairs))
        return -1;
    checked.emplace(offset, level);
    return level;
}

int MappedCacheCache::RecordLevel(long long offset)
{
    std::unordered_map<int64_t, int> checked;
    return CheckRecord(offset, 0, checked);
}

CacheNodePtr MappedCacheCache::LoadNode(long long offset)
{
    const int level = RecordLevel(offset);
    if (level < 0) {
        PN_LOG_ERROR << "The overview cache file " << Folder() << "/tree is damaged at offset " << offset;
        return {};
    }
    const void* header = treeFile_->GetUsedPtr(offset, kRecordHeader);
    const int32_t children = ReadAt<int32_t>(header, 16);
    const auto* record = static_cast<const unsigned char*>(
        treeFile_->GetUsedPtr(offset, kRecordHeader + 8 * static_cast<int64_t>(children)));
    return CacheNodePtr(new CacheNode(CacheNode::MappedTag{}, level, record, offset));
}

MCCache MappedCacheCache::Load(long long offset)
{
    const void* header = treeFile_->GetUsedPtr(offset, 4);
    const int32_t count = header ? ReadAt<int32_t>(header, 0) : -1;
    const void* record = count >= 0 ? treeFile_->GetUsedPtr(offset, 4 + 8 * static_cast<int64_t>(count)) : nullptr;
    if (!record) {
        PN_LOG_ERROR << "The overview cache file " << Folder() << "/tree has no trees at offset " << offset;
        return {};
    }
    MCCache trees;
    for (int32_t i = 0; i < count; ++i) {
        CacheNodePtr root = LoadNode(ReadAt<int64_t>(record, 4 + 8 * static_cast<size_t>(i)));
        if (!root)
            return {};
        trees.push_back(std::move(root));
    }
    return trees;
}

std::vector<boost::shared_ptr<GrowingMappedFile>> MappedCacheCache::SampleFiles()
{
    std::lock_guard<std::mutex> lock(sampleFilesMutex_);
    std::vector<boost::shared_ptr<GrowingMappedFile>> files;
    for (auto& [level, file] : sampleFiles_)
        files.push_back(file);
    return files;
}

// Each file's own mutex is taken outside the level map's.
void MappedCacheCache::ReleaseResidentPages()
{
    treeFile_->ReleaseResidentPages();
    for (auto& file : SampleFiles())
        file->ReleaseResidentPages();
}

void MappedCacheCache::WriteBack()
{
    treeFile_->WriteBack();
    for (auto& file : SampleFiles())
        file->WriteBack();
}

void MappedCacheCache::TruncateAll()
{
    treeFile_->Truncate();
    std::lock_guard<std::mutex> lock(sampleFilesMutex_);
    for (auto& [level, file] : sampleFiles_)
        file->Truncate();
}

void MappedCacheCache::DumpAreas()
{
    std::lock_guard<std::mutex> lock(sampleFilesMutex_);
    for (auto& [level, file] : sampleFiles_) {
        PN::ArchivedOutput() << level << "\n";
        file->DumpAreas();
    }
}

MappedCacheCache* TheMappedCacheCache() { return GlobalMappedStore().get(); }

void InitMappedCacheCache(const std::string& folder)
{
    if (!IsDirectory(folder))
        MakeDir(folder);
    auto store = std::make_unique<MappedCacheCache>(folder);
    GlobalMappedStore() = std::move(store);
}

void ShutdownMappedCacheCache() { GlobalMappedStore().reset(); }

namespace {
constexpr char kRunStorePrefix[] = "Peltrane Overviews.";

std::string& RunStoreFolder()
{
    static std::string folder;
    return folder;
}

// The run's folder, opened and locked (flock) for as long as the run uses it:
// the lock goes with the process however it ends, which is how a later start
// tells a crashed run's folder from a live one's.
FDHandle& RunStoreLock()
{
    static FDHandle lock;
    return lock;
}

// Whether `name` is the prefix and the six letters or digits mkdtemp puts
// after it: a folder of another shape is someone else's, whatever it starts with.
bool IsRunStoreName(const char* name)
{
    const size_t prefix = sizeof kRunStorePrefix - 1;
    if (std::strncmp(name, kRunStorePrefix, prefix) != 0 || std::strlen(name) != prefix + 6)
        return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// Removes the store folders under `base` whose run is gone. Never throws: a
// folder that cannot be removed is logged and left.
void SweepAbandonedRunStores(const std::string& base)
{
    DIR* folder = opendir(base.c_str());
    if (!folder)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
        if (IsRunStoreName(entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(folder);
    for (const std::string& name : names) {
        const std::string path = base + name;
        FDHandle lock(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Only this user's folders: another user's is never ours to remove.
        struct stat status;
        if (!lock.Valid() || fstat(lock.FD(), &status) != 0 || status.st_uid != geteuid())
            continue;
        // Held: a live run's. The lock is kept while removing, so a start that
        // has just made this folder waits and then sees it gone.
        if (flock(lock.FD(), LOCK_EX | LOCK_NB) != 0)
            continue;
        try {
            RemoveAllFiles(path);
            PN_LOG_INFO << "Removed the overview store of a run that ended without removing it: " << path;
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "The abandoned overview store " << path << " could not be removed: " << e;
        }
    }
}

// Makes and locks a new folder under `base`, which ends in '/'.
std::pair<std::string, FDHandle> MakeLockedRunFolder(const std::string& base)
{
    for (;;) {
        std::string folder = base + kRunStorePrefix + "XXXXXX";
        if (!mkdtemp(folder.data()))
            throw SystemError("MakeDir, mkdir");
        FDHandle lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock.Valid()) {
            if (errno == ENOENT) // another start swept it before we could lock it
                continue;
            throw SystemError("InitRunMappedCacheCache, open " + folder);
        }
        // Waits only while another start's sweep holds the lock; that sweep
        // removes the folder, which the check below then sees.
        if (flock(lock.FD(), LOCK_EX) != 0)
            throw SystemError("InitRunMappedCacheCache, flock " + folder);
        struct stat named, locked;
        if (stat(folder.c_str(), &named) == 0 && fstat(lock.FD(), &locked) == 0 && named.st_ino == locked.st_ino &&
            named.st_dev == locked.st_dev)
            return {folder, std::move(lock)};
    }
}
} // namespace

void CloseRunMappedCacheCache()
{
    ShutdownMappedCacheCache();
    if (RunStoreFolder().empty())
        return;
    try {
        RemoveAllFiles(RunStoreFolder());
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "The overview store " << RunStoreFolder() << " could not be removed: " << e;
    }
    RunStoreFolder().clear();
    RunStoreLock() = FDHandle();
}

std::string InitRunMappedCacheCache(const std::string& base)
{
    // The store only holds what this run renders: nothing finds it again by
    // name, so each run has its own folder and it goes with the run. Runs that
    // crashed left theirs behind; they go at the next start.
    const std::string parent = base.empty() || base.back() != '/' ? base + "/" : base;
    SweepAbandonedRunStores(parent);
    auto [folder, lock] = MakeLockedRunFolder(parent);
    CloseRunMappedCacheCache();
    InitMappedCacheCache(folder);
    RunStoreFolder() = folder;
    RunStoreLock() = std::move(lock);
    static bool hookRegistered = false;
    if (!hookRegistered) {
        hookRegistered = true;
        std::atexit(CloseRunMappedCacheCache);
    }
    return folder;
}

void RebaseMappedCacheCacheFolder(const std::string& oldPrefix, const std::string& newPrefix)
{
    MappedCacheCache* store = TheMappedCacheCache();
    if (!store)
        return;
    const std::string folder = store->Folder();
    if (folder.compare(0, oldPrefix.size(), oldPrefix) != 0)
        return;
    if (folder.size() != oldPrefix.size() && folder[oldPrefix.size()] != '/')
        return;
    store->SetFolder(newPrefix + folder.substr(oldPrefix.size()));
}

} // namespace PN
