/*
 * Stores interleaved sound frames in cache files and reads them back as floats. Each shared state
 * registers itself in one process-wide, mutex-guarded list, ordered by last use, which also counts
 * the open descriptors. Readers and writers reach the file only through a scoped lock that reopens
 * it if needed and marks it in use, so the mutex is free again before the slow disk work starts.
 * Writing converts a block, checks for room, writes at the next offset and then publishes the byte
 * count. Reading turns missing data into a short count plus silence.
 */
#include "SoundFile/SoundCacheFile.h"

#include "SoundFile/SampleConversion.h"
#include "SoundFile/SoundCacheFileImpl.h"
#include "Utils/Assert.h"
#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

namespace {

// One counter per thread, so it needs no synchronisation and a thread sees only the short reads it
// made itself.
thread_local int64_t tShortReads = 0;

bool IsDiskFull(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// A new, empty, uniquely named file in the cache folder, opened read-write.
std::string CreateCacheFile(int& fd)
{
    // A full disk can already show when the empty file is created. It is turned into the same
    // exception that the later size check and the writes use, so callers handle one type; other
    // errors pass through.
    try {
        return MakeCacheFile("SoundCache", fd);
    } catch (const SystemError& e) {
        if (IsDiskFull(e.Code()))
            throw CacheFileAllocationError();
        throw;
    }
}

// A format read from a damaged record could be anything; such a file reads and writes nothing.
bool IsKnownFormat(CacheFormat format)
{
    const bool known = format == CacheFormat::Float || format == CacheFormat::Int16;
    PN_ASSERT(known).Value("format", static_cast<int>(format));
    return known;
}

// Returns -1 on failure, which keeps a missing file apart from an empty one (0) in the short-read
// log.
int64_t SizeOfPath(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Also -1 on failure; the constructors clamp that to 0 before storing it as a byte count.
int64_t SizeOfFD(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// There is no O_CREAT: reopening a file that has vanished must fail instead of silently producing
// an empty one. An open interrupted by a signal is retried.
int OpenReadWrite(const std::string& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies `from` into the new file `to` (created here); used where a hard link
// cannot reach, such as from a document on another file system.
void CopyFile(const std::string& from, const std::string& to)
{
    FDHandle in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        throw SystemError("SoundCacheFile::Impl::Impl(MyConstValue), open " + from);
    // O_EXCL refuses a name that already exists. This open stands outside the try below, so a
    // failure here never unlinks a file that belongs to somebody else.
    FDHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.Valid())
        throw SystemError("SoundCacheFile::Impl::Impl(MyConstValue), create " + to);
    try {
        CopyFileContents(in.FD(), out.FD(), "SoundCacheFile::Impl::Impl(MyConstValue), copy " + from);
        // A full disk may show only when the last blocks are written back.
        if (::close(out.Release()) != 0)
            throw SystemError("SoundCacheFile::Impl::Impl(MyConstValue), close " + to);
    } catch (const SystemError& e) {
        ::unlink(to.c_str());
        if (IsDiskFull(e.Code()))
            throw CacheFileAllocationError();
        throw;
    }
}

} // namespace

const char* CacheFormatName(CacheFormat format)
{
    return format == CacheFormat::Int16 ? "int16" : "float";
}

CacheFormat CacheFormatFromName(const std::string& name)
{
    return name == "int16" ? CacheFormat::Int16 : CacheFormat::Float;
}

int BytesPerSample(CacheFormat format)
{
    return format == CacheFormat::Int16 ? 2 : 4;
}

const char* CacheFileAllocationError::what() const noexcept
{
    return "The cache file could not be allocated. There may not be enough free space on your hard disk to apply "
           "this effect.";
}

int64_t IncompleteCacheReadCount()
{
    return tShortReads;
}

// ---------------------------------------------------------------------------
// Impl

// One lock over the list of live files (most recently used first) and the count
// of open descriptors. Never held during a read or a write.
struct SoundCacheFile::Impl::List {
    // Guards the links, the count, and the fd_ and fileName_ of every registered file. It is not
    // recursive: Name() locks it too, so it must not be called while the mutex is held.
    std::mutex mutex;
    // The links live in the Impl objects themselves, so moving a file to the front needs neither a
    // search nor an allocation. Both ends are null when the list is empty.
    Impl* first = nullptr;
    Impl* last = nullptr;
    // The number of registered files whose fd_ is not -1. Whoever opens or closes a registered
    // file must adjust it under the same lock, or the budget drifts.
    int openCount = 0;

    // The rest under `mutex`.
    void Check();
    bool Contains(Impl* impl);
    void PushFront(Impl* impl);
    void Remove(Impl* impl);
    // Closes idle descriptors, least recently used first, until the budget holds.
    void ApplyBudget();
};

SoundCacheFile::Impl::List& SoundCacheFile::Impl::TheList()
{
    static List* list = new List; // outlives every static handle
    return *list;
}

// Verifies that neighbours point at each other and that the ends match first and last. It walks
// the whole list, so its cost grows with the number of live files.
void SoundCacheFile::Impl::List::Check()
{
    Impl* impl = first;
    if (!impl) {
        PN_ASSERT(!last);
        return;
    }
    Impl* impl2 = impl;
    while (impl) {
        if (!impl->prev_)
            PN_ASSERT(impl == first);
        else
            PN_ASSERT(impl->prev_->next_ == impl);
        if (!impl->next_)
            PN_ASSERT(impl == last);
        else
            PN_ASSERT(impl->next_->prev_ == impl);
        impl = impl->next_;
        // impl2 moves two nodes for each one of impl. In a sound list it runs off the end first;
        // in a looped one the two meet, and the return keeps this check from spinning forever
        // under the mutex.
        for (int step = 0; step < 2 && impl2; ++step)
            impl2 = impl2->next_;
        if (impl && impl2) {
            PN_ASSERT(impl != impl2);
            if (impl == impl2)
                return;
        }
    }
}

// A linear search, used only by the assertion in Remove.
bool SoundCacheFile::Impl::List::Contains(Impl* impl)
{
    for (auto* i = first; i; i = i->next_)
        if (i == impl)
            return true;
    return false;
}

// The node must not be in the list already; its old links are overwritten. The first node pushed
// becomes both ends.
void SoundCacheFile::Impl::List::PushFront(Impl* impl)
{
    impl->prev_ = nullptr;
    impl->next_ = first;
    if (first)
        first->prev_ = impl;
    first = impl;
    if (!last)
        last = impl;
}

void SoundCacheFile::Impl::List::Remove(Impl* impl)
{
    // A node without a predecessor must be the first one. Otherwise it is not linked, and going on
    // would overwrite first with its null next_ and lose the whole list.
    if (!impl->prev_ && first != impl) {
        PN_ASSERT(Contains(impl));
        return;
    }
    if (impl->prev_)
        impl->prev_->next_ = impl->next_;
    else
        first = impl->next_;
    if (impl->next_)
        impl->next_->prev_ = impl->prev_;
    else
        last = impl->prev_;
    // Cleared links are what the test at the top relies on to recognise a node that is already
    // out.
    impl->prev_ = impl->next_ = nullptr;
}

void SoundCacheFile::Impl::List::ApplyBudget()
{
    // Walks from the least recently used end and stops as soon as the count fits. With 34 open and
    // the last file in use, that one is skipped and the next two idle ones are closed, leaving 32.
    // Closed files stay in the list, so following prev_ remains valid. If too many are in use, the
    // count stays above the budget until a later open runs this again.
    for (auto* impl = last; impl && openCount > SoundCacheFile::kDescriptorBudget; impl = impl->prev_) {
        // A descriptor in use must stay open, since its number could be reused for another file in
        // the middle of a read. A file without a name could never be opened again.
        if (impl->inUse_.load() != 0 || impl->fd_ < 0 || impl->fileName_.empty())
            continue;
        ::close(impl->fd_);
        impl->fd_ = -1;
        --openCount;
    }
}


// A frameCount of 0 means the length is unknown: the room check here is skipped, and each written
// block is checked instead. For 1,000,000 stereo Int16 frames it asks for 1,000,000 * 2 * 2 =
// 4,000,000 bytes.
SoundCacheFile::Impl::Impl(double frameRate, int channelCount, SampleTime frameCount, CacheFormat format)
    : frameRate_(frameRate), channelCount_(channelCount), frameCount_(frameCount), format_(format)
{
    PN_ASSERT(channelCount > 0).Value("channelCount", channelCount);
    fileName_ = CreateCacheFile(fd_);
    // A file that cannot be written whole is refused before it takes any
    // room, rather than once it has filled the disk.
    const int64_t bytes = static_cast<int64_t>(std::max<SampleTime>(frameCount, 0)) * channelCount *
                          BytesPerSample(format);
    if (bytes > 0 && !HasRoomFor(fd_, bytes)) {
        PN_LOG_WARN << "SoundCacheFile, no room for " << bytes << " bytes in " << fileName_
                    << " beside what the disk keeps free: not cached";
        ::close(fd_);
        ::unlink(fileName_.c_str());
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // and the file had to be released by hand above.
        throw CacheFileAllocationError();
    }
    Register();
}

// The existing length counts as written, so FrameCount() covers the old content. If the open
// fails, the file is left on disk, because the destructor that would unlink it never runs.
SoundCacheFile::Impl::Impl(const std::string& fileName, double frameRate, int channelCount, CacheFormat format)
    : frameRate_(frameRate), channelCount_(channelCount), frameCount_(0), format_(format), fileName_(fileName)
{
    fd_ = OpenReadWrite(fileName);
    if (fd_ < 0)
        throw SystemError("SoundCacheFile::Impl::Impl(filename, ...), open");
    bytesWritten_ = std::max<int64_t>(SizeOfFD(fd_), 0);
    Register();
}

SoundCacheFile::Impl::Impl(const Saved& saved)
    : frameRate_(saved.frameRate), channelCount_(saved.channelCount), frameCount_(saved.frameCount),
      format_(saved.format)
{
    // A fresh name of our own, then a second directory entry for the saved
    // samples under it: the session and the saved document can each delete
    // their name without disturbing the other.
    std::string fresh;
    // link() fails if the target name exists, so the placeholder is removed first, which leaves a
    // moment for others to take the name. EEXIST is retried for attempts 0 to 9; the eleventh
    // failure throws.
    for (int attempt = 0;; ++attempt) {
        int fd = -1;
        fresh = CreateCacheFile(fd);
        ::close(fd);
        ::unlink(fresh.c_str());
        if (::link(saved.fileName.c_str(), fresh.c_str()) == 0)
            break;
        const int code = errno;
        if (code == EEXIST && attempt < 10)
            continue; // someone took the name in between
        // These codes mean that no hard link can be made here: another file system, links not
        // permitted or supported, or too many links on the file. A copy gives the same content
        // under the fresh name.
        if (code == EXDEV || code == EPERM || code == EMLINK || code == ENOTSUP) {
            CopyFile(saved.fileName, fresh);
            break;
        }
        if (IsDiskFull(code))
            throw CacheFileAllocationError();
        throw SystemError("SoundCacheFile::Impl::Impl(MyConstValue), link", code);
    }
    fd_ = OpenReadWrite(fresh);
    if (fd_ < 0) {
        // Saved before the output and the unlink, either of which may change errno.
        const int code = errno;
        std::printf("SoundCacheFile can't open: %s\n", fresh.c_str());
        std::fflush(stdout);
        ::unlink(fresh.c_str());
        throw SystemError("SoundCacheFile::Impl::Impl(MyConstValue), open", code);
    }
    fileName_ = fresh;
    bytesWritten_ = std::max<int64_t>(SizeOfFD(fd_), 0);
    // Restored files survive their handles unless SetUnlinkOnDestroy(true) is called later.
    unlinkOnDestroy_ = false;
    Register();
}

// Runs last in each constructor, once fd_ and fileName_ are set, because from here on other
// threads can reach the object through the list. The new file is not in use yet, so the budget may
// close even this one; LockFD opens it again by name.
void SoundCacheFile::Impl::Register()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.mutex);
    PN_LOG_INFO << "SoundCacheFile, new cache file: " << fileName_;
    list.PushFront(this);
    if (fd_ >= 0) {
        ++list.openCount;
        list.ApplyBudget();
    }
    list.Check();
}

// Holds the mutex throughout, so ApplyBudget on another thread cannot meet a half-destroyed node
// or close the descriptor a second time.
SoundCacheFile::Impl::~Impl()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.mutex);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        --list.openCount;
    }
    if (!fileName_.empty()) {
        if (unlinkOnDestroy_) {
            PN_LOG_VERBOSE << "SoundCacheFile, unlinking " << fileName_;
            ::unlink(fileName_.c_str());
        } else {
            PN_LOG_VERBOSE << "SoundCacheFile, not unlinking " << fileName_;
        }
    }
    list.Remove(this);
    list.Check();
}

// Marks the file as most recently used, opens it if the budget had closed it, and counts one more
// user. Each successful call needs one UnlockFD. A call that throws has not counted a user, so it
// must not be paired.
int SoundCacheFile::Impl::LockFD()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.mutex);
    if (list.first != this) {
        list.Remove(this);
        list.PushFront(this);
        list.Check();
    }
    if (fd_ < 0) {
        const int fd = OpenReadWrite(fileName_);
        if (fd < 0) {
            // Kept before logging, which may overwrite errno.
            const int code = errno;
            PN_LOG_ERROR << "Couldn't re-open " << fileName_;
            throw SystemError("SoundCacheFile::Impl::LockFD(), open", code);
        }
        fd_ = fd;
        ++list.openCount;
        // Counted before the budget is applied; otherwise the descriptor just opened could be
        // picked for closing and the caller would get a dead number.
        inUse_.fetch_add(1);
        list.ApplyBudget();
    } else {
        inUse_.fetch_add(1);
    }
    return fd_;
}

// Returns a copy made under the lock, since KeepOpenWithoutName can clear the string from another
// thread.
std::string SoundCacheFile::Impl::Name() const
{
    std::lock_guard<std::mutex> guard(TheList().mutex);
    return fileName_;
}

// impl_ is declared before fd_ and so is initialised first, which the call to LockFD depends on.
// If that call throws, the destructor does not run and the use count stays balanced.
SoundCacheFile::FDLock::FDLock(const SoundCacheFile& file) : impl_(*file.impl_), fd_(impl_.LockFD()) {}

SoundCacheFile::FDLock::~FDLock()
{
    impl_.UnlockFD();
}

// ---------------------------------------------------------------------------
// Handle

SoundCacheFile::SoundCacheFile(double frameRate, int channelCount, const std::vector<SampleTime>& frameCounts,
                               CacheFormat format)
{
    PN_ASSERT(!frameCounts.empty()).Msg("a cache file needs the frame count of at least one channel");
    const SampleTime frameCount =
        frameCounts.empty() ? 0 : std::max<SampleTime>(*std::max_element(frameCounts.begin(), frameCounts.end()), 0);
    impl_ = std::make_shared<Impl>(frameRate, channelCount, frameCount, format);
}

SoundCacheFile::SoundCacheFile(double frameRate, int channelCount, CacheFormat format)
    : impl_(std::make_shared<Impl>(frameRate, channelCount, 0, format))
{
}

SoundCacheFile::SoundCacheFile(const std::string& fileName, double frameRate, int channelCount, CacheFormat format)
    : impl_(std::make_shared<Impl>(fileName, frameRate, channelCount, format))
{
}

SoundDataPtr SoundCacheFile::MakeSoundData(SampleTime frameCount) const
{
    return std::make_shared<CacheFileData>(*this, frameCount ? frameCount : FrameCount());
}

SoundDestinationPtr SoundCacheFile::MakeDestination() const
{
    return std::make_shared<CacheFileDest>(*this);
}

// A count given at creation is reported even before those frames are written; a reader may
// therefore ask for frames that are not there yet and get a short read.
SampleTime SoundCacheFile::FrameCount() const
{
    if (impl_->frameCount_ != 0)
        return impl_->frameCount_;
    return WrittenFrameCount();
}

SampleTime SoundCacheFile::WrittenFrameCount() const
{
    if (impl_->Name().empty())
        return 0;
    // Whole frames only: 130 bytes of stereo Int16, at 4 bytes a frame, give 32.
    return impl_->bytesWritten_.load() / impl_->FrameBytes();
}

CacheFormat SoundCacheFile::GetCacheFormat() const
{
    return impl_->format_;
}

double SoundCacheFile::FrameRate() const
{
    return impl_->frameRate_;
}

int SoundCacheFile::ChannelCount() const
{
    return impl_->channelCount_;
}

std::string SoundCacheFile::FileName() const
{
    return impl_->Name();
}

void SoundCacheFile::SetUnlinkOnDestroy(bool unlink)
{
    impl_->unlinkOnDestroy_ = unlink;
}

// The use taken by LockFD keeps the budget away until the name is cleared; from then on the empty
// name itself protects the descriptor. Clearing first would leave a closed file with nothing to
// reopen it by.
void SoundCacheFile::KeepOpenWithoutName()
{
    impl_->LockFD();
    {
        std::lock_guard<std::mutex> guard(Impl::TheList().mutex);
        impl_->fileName_.clear();
    }
    impl_->UnlockFD();
}

int SoundCacheFile::OpenDescriptorCount()
{
    Impl::List& list = Impl::TheList();
    std::lock_guard<std::mutex> guard(list.mutex);
    return list.openCount;
}

// ---------------------------------------------------------------------------
// Reading

CacheFileData::CacheFileData(const SoundCacheFile& file, SampleTime frameCount)
    : SoundData(file.FrameRate(), file.ChannelCount(), frameCount), file_(file)
{
}

// Reads straight into the caller's buffer for float files and through scratch_ for Int16. Example
// in stereo Int16: first 100 and numSamples 50 give offset 400 and 200 wanted bytes. If only 130
// arrive, k is 32, the 2 spare bytes are dropped, and samples 64 to 99 become zero.
int CacheFileData::DoGetSamples(float* interleaved, SampleTime first, SampleTime numSamples)
{
    if (numSamples <= 0)
        return 0;
    PN_ASSERT(first + numSamples <= MaxFrameCount())
        .Value("first + numSamples", first + numSamples)
        .Value("MaxFrameCount()", MaxFrameCount())
        .Value("first", first)
        .Value("numSamples", numSamples);
    SoundCacheFile::Impl& impl = *file_.GetImpl();
    const CacheFormat format = impl.format_;
    if (!IsKnownFormat(format))
        return 0;
    const int64_t frameBytes = impl.FrameBytes();
    const size_t samples = static_cast<size_t>(numSamples) * static_cast<size_t>(ChannelCount());
    const int64_t offset = first * frameBytes;
    const size_t wanted = static_cast<size_t>(numSamples * frameBytes);

    // Protects scratch_ and loggedShortRead_, which concurrent reads through this object would
    // otherwise share.
    std::lock_guard<std::mutex> guard(lock_);
    char* target = reinterpret_cast<char*>(interleaved);
    if (format == CacheFormat::Int16) {
        if (scratch_.size() < samples)
            scratch_.resize(samples);
        target = reinterpret_cast<char*>(scratch_.data());
    }
    size_t got = 0;
    int readError = 0;
    {
        // Named once: reads run while the samples play.
        static const std::string what = "SoundCacheFile, read of a cache file";
        // Taken outside the try: failing to reopen the file throws to the caller, while a failing
        // read only leaves got at 0 and ends as a short read of silence.
        SoundCacheFile::FDLock fd(file_);
        try {
            got = ReadFully(fd.FD(), target, wanted, what, offset);
        } catch (const SystemError& e) {
            // Logged below with the file's name and sizes.
            readError = e.Code();
        }
    }
    const SampleTime k = static_cast<SampleTime>(got / static_cast<size_t>(frameBytes));
    if (format == CacheFormat::Int16)
        ConvertInt16ToFloat(scratch_.data(), interleaved, static_cast<size_t>(k) * ChannelCount());

    if (k < numSamples) {
        ++tShortReads;
        // Logged once per data object, so a truncated file does not flood the log during playback;
        // the counter above still rises every time.
        if (!loggedShortRead_) {
            loggedShortRead_ = true;
            const std::string name = impl.Name();
            int64_t fdSize = -1;
            // The size is only for the log. If the file cannot be reopened, -1 is printed and the
            // read still returns normally.
            try {
                SoundCacheFile::FDLock fd(file_);
                fdSize = SizeOfFD(fd.FD());
            } catch (const std::exception&) {
            }
            PN_LOG_INFO << "SoundCacheFile read incomplete at position " << offset << ": requested " << numSamples
                        << " frames, got " << k << " frames. File: " << name
                        << ", reported size: " << impl.bytesWritten_.load()
                        << ", actual size (stat): " << SizeOfPath(name) << ", fd size (fstat): " << fdSize
                        << (readError ? ", error: " : "") << (readError ? std::strerror(readError) : "");
        }
        // The caller learns of the gap from the count; the frames it may still
        // play from the buffer are silence rather than stale samples.
        std::fill(interleaved + static_cast<size_t>(k) * ChannelCount(), interleaved + samples, 0.0f);
    }
    return static_cast<int>(k);
}

// ---------------------------------------------------------------------------
// Writing

CacheFileDest::CacheFileDest(const SoundCacheFile& file)
    : SoundDestination(file.FrameRate(), file.ChannelCount()), file_(file)
{
}

// Appends a block behind the frames this object has already accepted. Either the whole block is
// taken and numSamples returned, or an exception leaves accepted_ unchanged, so the next call
// starts at the same offset.
int CacheFileDest::DoAcceptSamples(const float* interleaved, SampleTime numSamples)
{
    if (numSamples <= 0)
        return 0;
    SoundCacheFile::Impl& impl = *file_.GetImpl();
    const CacheFormat format = impl.format_;
    if (!IsKnownFormat(format))
        return 0;
    const int64_t frameBytes = impl.FrameBytes();
    const size_t samples = static_cast<size_t>(numSamples) * static_cast<size_t>(ChannelCount());
    const char* source = reinterpret_cast<const char*>(interleaved);
    if (format == CacheFormat::Int16) {
        // Grows to the largest block seen and is never shrunk, so equal blocks allocate once.
        if (scratch_.size() < samples)
            scratch_.resize(samples);
        ConvertFloatToInt16(interleaved, scratch_.data(), samples);
        source = reinterpret_cast<const char*>(scratch_.data());
    }
    const size_t wanted = static_cast<size_t>(numSamples * frameBytes);
    const int64_t offset = accepted_ * frameBytes;
    const std::string what = "SoundCacheFile, write " + impl.Name();
    {
        // Held across the room check and the write, so both use the same open descriptor. The list
        // mutex is already free again, which is why Name() may be called inside.
        SoundCacheFile::FDLock fd(file_);
        // Caching stops before the disk is full, not when it is.
        if (!HasRoomFor(fd.FD(), static_cast<int64_t>(wanted))) {
            PN_LOG_WARN << "SoundCacheFile, no room left for " << impl.Name()
                        << " beside what the disk keeps free: caching stops";
            throw CacheFileAllocationError();
        }
        try {
            WriteFully(fd.FD(), source, wanted, what, offset);
        } catch (const SystemError& e) {
            // The disk can still fill up between the check and the write, so this case needs the
            // same translation.
            if (IsDiskFull(e.Code()))
                throw CacheFileAllocationError();
            throw;
        }
        // Raised only after the write has succeeded, so WrittenFrameCount() does not announce
        // these frames too early. It is atomic because readers load it without the list mutex.
        impl.bytesWritten_.fetch_add(static_cast<int64_t>(wanted));
    }
    accepted_ += numSamples;
    return static_cast<int>(numSamples);
}

} // namespace PN
