/*
 * Keeps a small mapped file that tells what the process is doing, and reads, lists and deletes
 * such files from earlier runs. InstallCrashStateFile goes first: it records the main thread, sets
 * up the shared strings and the page, and registers RunTracedMainThreadCall, through which posted
 * calls then pass. Collector callbacks and document notes write their counts into the same page.
 * Writers test the page pointer first, so a run without a page still counts and logs. A zero first
 * byte means no call was running, and the clean-up relies on that.
 */
#include "Utils/CrashState.h"

#include "Utils/CrashStatePage.h"
#include "Utils/DelayedCall.h"
#include "Utils/DirectoryIterator.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/LogFolder.h"
#include "Utils/Logging.h"
#include "Utils/MappedFile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gc.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PN {
namespace {

// Process-wide state. The mapping and the page are never destroyed: calls and
// collections may still touch them while the process exits, and a shared
// mapping reaches the file without an explicit flush.
std::thread::id mainThread;
MappedFile* mapping = nullptr;
CrashStatePage* page = nullptr;
std::string* fileName = nullptr;
std::string* filePath = nullptr;
std::string* logFolder = nullptr;

// Counted here and not in the page, so that the totals stay right when there is no page.
std::atomic<uint32_t> collections{0};
std::atomic<uint32_t> warnings{0};
unsigned openDocuments = 0;
unsigned closingDocuments = 0;

// The latest collector warning not yet logged; written inside the collector,
// taken on the main thread.
char pendingWarning[120];
std::atomic<bool> warningPending{false};

constexpr time_t kKeepCrashedFor = 2592000; // 30 days

bool IsBareName(const std::string& name)
{
    // An empty name is refused as well, because joined to the folder it would name the folder
    // itself.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Only bare file names of the log folder are opened; nothing for anything else.
FDHandle OpenLogFile(const std::string& name)
{
    return FDHandle(IsBareName(name) ? open((LogFolderPath() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC) : -1);
}

// What a log file's reader gets: up to `size` bytes at `offset`, fewer when
// the file is shorter or cannot be read (these files are advisory).
size_t ReadLogBytes(const FDHandle& fd, char* buffer, size_t size, int64_t offset)
{
    // A failed read counts as zero bytes, so callers need only compare the returned length.
    try {
        return ReadFully(fd.FD(), buffer, size, "crash state", offset);
    } catch (const std::exception&) {
        return 0;
    }
}

// The flag is set at the start and cleared at the end, so a file left with in_gc=1 comes from a
// process that stopped during a collection.
void OnCollectionEvent(GC_EventType event)
{
    if (event == GC_EVENT_START) {
        const uint32_t count = ++collections;
        if (page) {
            page->WriteCollections(count);
            page->WriteInCollection(true);
        }
    } else if (event == GC_EVENT_END) {
        if (page)
            page->WriteInCollection(false);
    }
}

// Runs inside the collector, so it works on a stack buffer and fixed storage and leaves the
// logging, which may allocate, to RunTracedMainThreadCall.
void OnCollectorWarning(char* message, GC_word argument)
{
    const uint32_t count = ++warnings;
    // The 120 bytes fit the longest text exactly: 100 message characters, 3 for " 0x", 16 digits
    // and the NUL.
    char text[sizeof pendingWarning];
    FormatCollectorWarning(message, argument, text, sizeof text);
    if (page)
        page->WriteWarning(count, text);
    // The text is copied before the flag is stored with release order, so a reader that sees the
    // flag also sees the text. A newer warning overwrites one not yet logged; the total in the log
    // line still counts both.
    memcpy(pendingWarning, text, sizeof text);
    warningPending.store(true, std::memory_order_release);
}

// Files of earlier runs that ended between calls (first byte 0) go now; those
// that still name a running call (a crash or a hang) stay for 30 days.
void CleanLogFolder(const std::string& folder)
{
    DirectoryIterator it(folder);
    std::string path;
    bool isDirectory = false;
    const time_t now = time(nullptr);
    while (it.Next(path, isDirectory)) {
        if (isDirectory)
            continue;
        const std::string name = path.substr(path.find_last_of("/\\") + 1);
        // The prefixes have 12 and 19 characters, so the size tests ask for at least one character
        // after them.
        const bool crashState = name.rfind("crash-state-", 0) == 0 && name.size() >= 13;
        const bool callTrace = name.rfind("delayed-call-trace-", 0) == 0 && name.size() >= 20;
        // This run's own file is skipped: between calls its first byte is 0 too, and it would be
        // deleted while in use.
        if ((!crashState && !callTrace) || path == *filePath)
            continue;
        bool remove = false;
        {
            const FDHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.Valid())
                continue;
            char first = 1;
            // An empty or unreadable file yields no byte, so it is not taken for an ended run and
            // only its age can remove it.
            remove = ReadLogBytes(fd, &first, 1, 0) == 1 && first == 0;
            if (!remove) {
                struct stat st {};
                remove = fstat(fd.FD(), &st) == 0 && now - st.st_mtime > kKeepCrashedFor;
            }
        }
        if (remove)
            unlink(path.c_str());
    }
}

void CreatePage(const std::string& folder)
{
    // mkostemp replaces the X characters in place, so afterwards the path names the file really
    // created.
    std::string path = folder + "/crash-state-XXXXXX";
    FDHandle fd(mkostemp(path.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        PN_LOG_ERROR << "InstallCrashStateFile: mkstemp failed in " << folder;
        return;
    }
    const size_t size = AllocationGranularity();
    // The new file is empty and must be extended before it is mapped, because touching a mapping
    // beyond the end of its file raises SIGBUS.
    if (ftruncate(fd.FD(), static_cast<off_t>(size)) != 0) {
        PN_LOG_ERROR << "InstallCrashStateFile: ftruncate failed for " << path;
        fd = FDHandle();
        unlink(path.c_str());
        return;
    }
    MappedFile view(fd.FD(), size, MappedFile::kReadWrite, 0);
    if (view.Empty()) {
        PN_LOG_ERROR << "InstallCrashStateFile: mmap failed for " << path;
        fd = FDHandle();
        unlink(path.c_str());
        return;
    }
    // The descriptor stays open for the life of the process, like the page.
    fd.Release();
    // The globals are set only once every step has succeeded; after a failure the page stays null
    // and the file name and path stay empty.
    mapping = new MappedFile(std::move(view));
    page = new CrashStatePage(static_cast<char*>(mapping->Address()), mapping->Length());
    page->Initialize();
    *fileName = path.substr(folder.size() + 1);
    *filePath = path;
}

uint64_t HeapBytes()
{
    return GC_get_heap_size();
}

void NoteDocuments(const char* what, const void* document)
{
    // Shifting by 20 in the log line turns bytes into whole megabytes: 52428800 becomes 50.
    const uint64_t heap = HeapBytes();
    if (page) {
        page->WriteDocuments(openDocuments, closingDocuments);
        page->WriteHeapBytes(heap);
    }
    PN_LOG_INFO << what << " " << document << ", open documents: " << openDocuments
                << " (closing: " << closingDocuments << "), GC heap: " << (heap >> 20) << " MB after "
                << GC_get_gc_no() << " collections";
}

} // namespace

void InstallCrashStateFile(bool cleanEndedRuns)
{
    mainThread = std::this_thread::get_id();
    // A repeated call reuses the strings and the existing page.
    if (!fileName) {
        fileName = new std::string;
        filePath = new std::string;
        logFolder = new std::string;
    }
    const std::string folder = MakeLogFolder();
    *logFolder = folder;
    // The page comes before the clean-up, which needs the file path to recognise this run's own
    // file.
    if (!page)
        CreatePage(folder);
    if (cleanEndedRuns)
        CleanLogFolder(folder);
    SetDelayedCallWrapper(&RunTracedMainThreadCall);
}

void CleanEndedRunsCrashStateFiles()
{
    // Does nothing until InstallCrashStateFile has stored the folder.
    if (logFolder && !logFolder->empty())
        CleanLogFolder(*logFolder);
}

std::string CrashStateFileName()
{
    return fileName ? *fileName : std::string();
}

std::string CrashStateFilePath()
{
    return filePath ? *filePath : std::string();
}

void RunTracedMainThreadCall(const std::source_location& location, const boost::function<void()>& call)
{
    // The wrapper serves every run loop, but the page has one trace area, kept for the main
    // thread; calls on other threads run untraced.
    if (std::this_thread::get_id() != mainThread) {
        call();
        return;
    }
    if (warningPending.load(std::memory_order_acquire)) {
        char text[sizeof pendingWarning];
        memcpy(text, pendingWarning, sizeof text);
        text[sizeof text - 1] = 0;
        warningPending.store(false, std::memory_order_relaxed);
        PN_LOG_WARN << "GC warning: " << text << " (" << warnings.load() << " total)";
    }
    if (page)
        page->WriteTrace(location.file_name(), location.line());
    call(); // an exception leaves the location in the page on its way out
    if (page)
        page->ClearTrace();
}

void InstallGCHooks()
{
    // Can be installed before or after the page, as both callbacks check for it.
    GC_set_on_collection_event(&OnCollectionEvent);
    GC_set_warn_proc(&OnCollectorWarning);
}

void NoteDocumentCreated(const void* document)
{
    ++openDocuments;
    NoteDocuments("Document created,", document);
}

void NoteDocumentClosing(const void* document)
{
    // A closing document still counts as open: one document goes from 1 open, 0 closing to 1 and 1
    // here, then to 0 and 0 when destroyed.
    ++closingDocuments;
    NoteDocuments("Document closing,", document);
}

void NoteDocumentDestroyed(const void* document)
{
    // The tests keep the unsigned counters from wrapping below zero.
    if (openDocuments > 0)
        --openDocuments;
    if (closingDocuments > 0)
        --closingDocuments;
    NoteDocuments("Document destroyed,", document);
}

std::string ReadLogFile(const std::string& name)
{
    const FDHandle fd = OpenLogFile(name);
    if (!fd.Valid())
        return {};
    char buffer[4096];
    const size_t got = ReadLogBytes(fd, buffer, sizeof buffer, 0);
    if (got == 0 || buffer[0] == 0)
        return {};
    // The search for the NUL is bounded by the bytes read, since a longer file can fill the buffer
    // without one.
    return std::string(buffer, strnlen(buffer, got));
}

void DeleteLogFile(const std::string& name)
{
    if (IsBareName(name))
        unlink((LogFolderPath() + "/" + name).c_str());
}

std::string ReadCrashStateLine(const std::string& name)
{
    const FDHandle fd = OpenLogFile(name);
    if (!fd.Valid())
        return {};
    std::string line;
    struct stat st {};
    char buffer[CrashStatePage::kStatusLength];
    // The 256-byte minimum matches HasStatusLine. In a 4096-byte file the line is read from offset
    // 3968; the digit after "PNSTATE" is not compared.
    if (fstat(fd.FD(), &st) == 0 && st.st_size >= 256 &&
        ReadLogBytes(fd, buffer, sizeof buffer, st.st_size - static_cast<int64_t>(sizeof buffer)) ==
            sizeof buffer &&
        memcmp(buffer, "PNSTATE", 7) == 0) {
        line.assign(buffer, sizeof buffer);
        // The line ends in a newline preceded by padding spaces, so both are stripped from the
        // back.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\0'))
            line.pop_back();
    }
    return line;
}

} // namespace PN
