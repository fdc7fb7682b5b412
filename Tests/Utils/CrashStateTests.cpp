/*
 * Checks a crash-state page that holds a source location as a C string at its front and a 128-byte
 * status line at its end, and the file that keeps this page in the log folder. The CrashStatePage
 * tests write to plain buffers, while the CrashState tests install the real file under a
 * redirected XDG_DATA_HOME. The location is set while a main-thread call runs and cleared when it
 * returns, so a crash inside a call leaves it in the file, and the next start uses that first byte
 * to decide what to delete. Installation happens once per process, so each fixture test returns at
 * once unless InProcessOfItsOwn holds.
 */
#include "Utils/CrashState.h"

#include "Utils/CrashStatePage.h"
#include "Utils/DelayedCall.h"
#include "Support/Diagnostics.h"
#include "Support/Pattern.h"
#include "Utils/LogFolder.h"
#include "Utils/Logging.h"

#include <csignal>
#include <gc.h>
#include <set>
#include <sys/resource.h>

namespace {

using PNTest::ReadFile;
using PNTest::RunInChild;
using PNTest::ScratchFolder;

// Takes the last 128 bytes, so the buffer must hold at least that many.
std::string StatusOf(const std::vector<char>& bytes)
{
    return std::string(bytes.end() - 128, bytes.end());
}

// Labels and digits take 89 characters, the warning field 38 and the newline 1, which makes
// exactly 128.
const std::string kInitialStatus = "PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=000000 warns=00000000 "
                                   "last_warn=" + std::string(38, ' ') + "\n";

// rfind with position 0 is a prefix test. Directory order is unspecified, so callers index the
// result only after checking that it has one entry.
std::vector<std::string> CrashStateFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("crash-state-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A process of its own (InProcessOfItsOwn: the page is made once a process)
// with a log folder of its own.
class CrashState : public ::testing::Test {
protected:
    ScratchFolder dir_;
    // Must be declared after dir_, whose path it uses. Destruction runs in reverse, so the
    // variable is restored before the folder goes.
    PNTest::ScopedEnv data_{"XDG_DATA_HOME", dir_ / "data"};
    // Gives the path without creating it; tests that place files there beforehand create the
    // folder themselves.
    std::string LogFolder() const { return dir_ / "data/Peltrane/Log"; }
};

// Runs main-thread passes handed to the driver until none is left.
std::vector<boost::function<void()>> passes;
void InstallQueuedMainLoop()
{
    // The driver just queues each pass, so posted calls wait until DrainMainLoop runs them.
    PN::InstallMainRunLoop([](const boost::function<void()>& pass) { passes.push_back(pass); });
}
void DrainMainLoop()
{
    while (!passes.empty()) {
        // Copied and erased before it runs, because a pass may queue another one and the push_back
        // could move the vector's elements.
        auto pass = passes.front();
        passes.erase(passes.begin());
        pass();
    }
}

} // namespace

TEST(CrashStatePage, FieldsAreWrittenInPlace)
{
    // Pins two ways of handling overflow: the collection count wraps to its low digits, while
    // documents, closing and heap stop at the largest value that fits.
    struct Case {
        const char* what;
        std::function<void(PN::CrashStatePage&)> write;
        std::string expected; // the status line
    } cases[] = {
        {"installed", [](PN::CrashStatePage&) {}, kInitialStatus},
        {"123,456,789th collection, running",
         [](PN::CrashStatePage& p) {
             // Eight digits are kept, so 123456789 shows as 23456789.
             p.WriteCollections(123456789);
             p.WriteInCollection(true);
         },
         "PNSTATE1 gc=23456789 in_gc=1 docs=0000 closing=0 heap_mb=000000 warns=00000000 last_warn=" +
             std::string(38, ' ') + "\n"},
        {"12,345 documents, 11 closing, 5 GiB", [](PN::CrashStatePage& p) {
             // Values too wide for their fields saturate: 12345 becomes 9999 and 11 becomes 9.
             p.WriteDocuments(12345, 11);
             // The field counts MiB: 5 GiB is 5 * 1024 = 5120, padded to 005120.
             p.WriteHeapBytes(5ull << 30);
         },
         "PNSTATE1 gc=00000000 in_gc=0 docs=9999 closing=9 heap_mb=005120 warns=00000000 last_warn=" +
             std::string(38, ' ') + "\n"},
        {"a heap beyond the field", [](PN::CrashStatePage& p) { p.WriteHeapBytes(1ull << 60); },
         "PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=999999 warns=00000000 last_warn=" +
             std::string(38, ' ') + "\n"},
        {"short warning", [](PN::CrashStatePage& p) { p.WriteWarning(3, "Repeated allocation"); },
         "PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=000000 warns=00000003 last_warn="
         "Repeated allocation" + std::string(19, ' ') + "\n"},
        {"long warning, then a shorter one", [](PN::CrashStatePage& p) {
             // These 43 characters exceed the 38 of the field. The shorter text that follows must
             // be padded with spaces so that none of them remain.
             p.WriteWarning(1, "0123456789012345678901234567890123456789XYZ");
             p.WriteWarning(2, "short");
         },
         "PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=000000 warns=00000002 last_warn=short" +
             std::string(33, ' ') + "\n"},
    };
    for (const auto& c : cases) {
        // Filled with x so that any byte Initialize fails to set shows up in the comparison.
        std::vector<char> bytes(65536, 'x');
        PN::CrashStatePage page(bytes.data(), bytes.size());
        page.Initialize();
        c.write(page);
        EXPECT_EQ(StatusOf(bytes), c.expected) << c.what;
        // Status writes must leave the trace empty, as a first byte other than 0 would look like a
        // crash in a call.
        EXPECT_EQ(bytes[0], 0) << c.what;
    }
}

TEST(CrashStatePage, TraceNeverReachesTheStatusLine)
{
    std::vector<char> bytes(65536, 'x');
    PN::CrashStatePage page(bytes.data(), bytes.size());
    page.Initialize();
    page.WriteTrace("a/b", 42);
    EXPECT_STREQ(bytes.data(), "a/b:42");
    // A null file name is written as an empty one, which still gives a non-empty trace.
    page.WriteTrace(nullptr, 0);
    EXPECT_STREQ(bytes.data(), ":0");
    const std::string huge(70000, 'f');
    page.WriteTrace(huge.c_str(), 7);
    // The trace area is 65536 - 128 bytes, and one more goes to the terminator, so the text ends
    // at 65407 characters.
    EXPECT_EQ(strlen(bytes.data()), 65536u - 129);
    EXPECT_EQ(StatusOf(bytes), kInitialStatus);
    page.ClearTrace();
    EXPECT_STREQ(bytes.data(), "");

    std::vector<char> tiny(200, 'x'); // too small for a status line: all trace
    PN::CrashStatePage small(tiny.data(), tiny.size());
    small.Initialize();
    small.WriteCollections(5);
    small.WriteTrace(huge.c_str(), 1);
    // Without a status line the text may use all 200 bytes except the terminator.
    EXPECT_EQ(strlen(tiny.data()), 199u);
}

TEST(CrashStatePage, CollectorWarningText)
{
    // Tabs and newlines become spaces, and another space precedes the argument, hence the two
    // spaces in the first row. The argument is padded to 16 hex digits, so 16 reads
    // 0x0000000000000010.
    struct Case {
        std::string message;
        uint64_t argument;
        std::string text;
    } cases[] = {
        {"three word warning\n", 16, "three word warning  0x0000000000000010"},
        {"tab\there", 0xdeadbeef, "tab here 0x00000000deadbeef"},
        {std::string(150, 'm'), ~0ull, std::string(100, 'm') + " 0xffffffffffffffff"},
        {"", 1, " 0x0000000000000001"},
    };
    for (const auto& c : cases) {
        // The longest row fits exactly: 100 message characters, a space, 18 for the number and the
        // terminator make 120.
        char out[120];
        PN::FormatCollectorWarning(c.message.c_str(), c.argument, out, sizeof out);
        EXPECT_EQ(std::string(out), c.text) << c.message;
    }
}

TEST_F(CrashState, ChildThatAbortsInAPostedCallLeavesItsLocationAndStateLine)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    // Taken outside the child so the parent can compare against it. It is passed explicitly with
    // the aborting call, so the trace must name this place and not the line that posts.
    const std::source_location poster = std::source_location::current();
    // The child installs its own page and dies with it, which leaves this process free to install
    // one later as the next run.
    const int status = RunInChild([&] {
        rlimit noCore{0, 0}; // the abort is expected: no core file
        setrlimit(RLIMIT_CORE, &noCore);
        PN::InstallCrashStateFile();
        InstallQueuedMainLoop();
        // Only the addresses matter, as identities for the document counter; the ints are never
        // read.
        int documents[2];
        PN::NoteDocumentCreated(&documents[0]);
        PN::NoteDocumentCreated(&documents[1]);
        // Completes before the aborting call, so its location must have been replaced in the
        // trace.
        PN::MainThreadCaller().Call([] {}, std::source_location::current());
        PN::MainThreadCaller().Call([] { abort(); }, poster);
        DrainMainLoop();
    });
    // RunInChild reports death by a signal as 128 plus the signal number.
    ASSERT_EQ(status, 128 + SIGABRT);
    const auto files = CrashStateFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(PN::ReadLogFile(files[0]), std::string(poster.file_name()) + ":" + std::to_string(poster.line()));
    // Collection count and heap size vary from run to run, so only their width is checked.
    EXPECT_TRUE(PNTest::Matches(PN::ReadCrashStateLine(files[0]),
                                "PNSTATE1 gc=\\d{8} in_gc=0 docs=0002 closing=0 heap_mb=\\d{6} "
                                "warns=00000000 last_warn="))
        << PN::ReadCrashStateLine(files[0]);
    // The file has the full page size, although its text is far shorter.
    EXPECT_EQ(std::filesystem::file_size(LogFolder() + "/" + files[0]), 65536u);

    // The next run keeps the crashed run's file and makes its own.
    PN::InstallCrashStateFile();
    EXPECT_EQ(CrashStateFiles(LogFolder()).size(), 2u);
    EXPECT_EQ(PN::ReadLogFile(files[0]).empty(), false);
    // The new file starts with an empty trace, so it cannot be mistaken for the crashed run's.
    EXPECT_EQ(PN::ReadLogFile(PN::CrashStateFileName()), "");
    EXPECT_EQ(PN::CrashStateFilePath(), LogFolder() + "/" + PN::CrashStateFileName());
}

TEST_F(CrashState, StartUpCleansFilesOfEndedRunsAndOldCrashes)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    std::filesystem::create_directories(LogFolder());
    const time_t now = time(nullptr);
    const std::string trace = "Sources/Win/Main.cpp:12";
    // The first byte decides: 0 means the run ended outside a call, and the file goes at any age.
    // A trace, or a file with no bytes at all, stays at 10 days and goes at 31. Names need at
    // least one character after the prefix, and other files stay whatever their content or age.
    struct File {
        std::string name;
        std::string content;
        time_t age;
        bool stays;
    } files[] = {
        {"crash-state-ended1", std::string(1, '\0') + "rest", 0, false},
        {"crash-state-crash10", trace, 10 * 86400, true},
        {"crash-state-crash31", trace, 31 * 86400, false},
        {"crash-state-empty10", "", 10 * 86400, true},
        {"crash-state-empty31", "", 31 * 86400, false},
        {"crash-state-x", std::string(1, '\0'), 0, false},           // 13 characters: a crash-state file
        {"crash-state-", std::string(1, '\0'), 0, true},             // 12: not one
        {"delayed-call-trace-1", std::string(1, '\0'), 0, false},    // 20
        {"delayed-call-trace-", std::string(1, '\0'), 0, true},      // 19
        {"stdout 2024-03-05T14-07-09Z.txt", std::string(1, '\0'), 40 * 86400, true},
    };
    for (const auto& f : files) {
        PNTest::WriteFile(LogFolder() + "/" + f.name, f.content);
        // Has to follow the write, which would set the time to now again.
        PNTest::SetModificationTime(LogFolder() + "/" + f.name, now - f.age);
    }
    // A folder with a matching name must survive the clean-up, which is for files.
    std::filesystem::create_directory(LogFolder() + "/crash-state-folder");

    PN::InstallCrashStateFile();
    std::set<std::string> expected{PN::CrashStateFileName(), "crash-state-folder"};
    for (const auto& f : files)
        if (f.stays)
            expected.insert(f.name);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder()))
        left.insert(entry.path().filename().string());
    // Comparing sets makes directory order irrelevant and catches wrongly deleted files as well as
    // leftovers.
    EXPECT_EQ(left, expected);
}

TEST_F(CrashState, TraceIsSetDuringMainThreadCallsOnly)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    PN::InstallCrashStateFile();
    const std::string name = PN::CrashStateFileName();
    ASSERT_FALSE(name.empty());
    const std::source_location here = std::source_location::current();
    const std::string location = std::string(here.file_name()) + ":" + std::to_string(here.line());

    std::string during;
    // Reads the file from inside the call, the one time the location is expected to be there.
    PN::RunTracedMainThreadCall(here, [&] { during = PN::ReadLogFile(name); });
    EXPECT_EQ(during, location);
    EXPECT_EQ(PN::ReadLogFile(name), "");

    PN::RunTracedMainThreadCall(std::source_location(), [&] { during = PN::ReadLogFile(name); });
    EXPECT_EQ(during, ":0");

    std::thread other([&] { PN::RunTracedMainThreadCall(here, [&] { during = PN::ReadLogFile(name); }); });
    // Joining first makes it valid to read during, which the other thread writes.
    other.join();
    EXPECT_EQ(during, "") << "another thread's call never touches the page";

    // The location is not cleared while the exception unwinds, so if it goes on to end the process
    // the file still names the call.
    EXPECT_THROW(PN::RunTracedMainThreadCall(here, [] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_EQ(PN::ReadLogFile(name), location) << "a call that throws leaves its location";
    // Calling an empty boost::function throws, and that exception must pass through as well.
    EXPECT_THROW(PN::RunTracedMainThreadCall(here, boost::function<void()>()), boost::bad_function_call);
}

TEST_F(CrashState, CollectorWarningsAndDocumentsReachThePageAndTheLog)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    std::vector<std::string> lines;
    PN::SetLogSink([&](PN::LogLevel, const std::string& line) { lines.push_back(line); });
    // Must come before GC_get_warn_proc below, so that the handler fetched is the installed one.
    PN::InstallGCHooks();
    PN::InstallCrashStateFile();
    const std::string name = PN::CrashStateFileName();

    GC_warn_proc warn = GC_get_warn_proc();
    // A writable array, since the collector's warning callback takes a plain char pointer.
    char message[] = "Repeated allocation of very large block\n";
    warn(message, 16);
    // The text has 39 characters before its newline and the field holds 38, so the search stops
    // short of the cut.
    EXPECT_NE(PN::ReadCrashStateLine(name).find("warns=00000001 last_warn=Repeated allocation of very large b"),
              std::string::npos)
        << PN::ReadCrashStateLine(name);
    // Drops earlier lines so that the next count covers just what the traced call logs. The
    // pending warning reaches the log when a main-thread call runs.
    lines.clear();
    PN::RunTracedMainThreadCall(std::source_location(), [] {});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN]  GC warning: Repeated allocation of very large block  0x0000000000000010 (1 "
                            "total)"),
              std::string::npos)
        << lines[0];
    lines.clear();
    PN::RunTracedMainThreadCall(std::source_location(), [] {});
    EXPECT_TRUE(lines.empty()) << "a warning is logged once";

    int docs[3];
    for (int& d : docs)
        PN::NoteDocumentCreated(&d);
    // Only this document is marked as closing. Destroying it takes closing from 1 to 0, and
    // destroying docs[1], never marked, must leave it at 0, while the open count goes from 3 to 1.
    PN::NoteDocumentClosing(&docs[2]);
    PN::NoteDocumentDestroyed(&docs[2]);
    PN::NoteDocumentDestroyed(&docs[1]); // closing never drops below 0
    EXPECT_NE(PN::ReadCrashStateLine(name).find(" docs=0001 closing=0 "), std::string::npos)
        << PN::ReadCrashStateLine(name);
    // Three creations, one closing and two destructions log one line each, so the closing line has
    // index 3.
    ASSERT_EQ(lines.size(), 6u);
    std::ostringstream address;
    // Printed through a stream as a pointer, to match the form in which the log shows it.
    address << static_cast<const void*>(&docs[2]);
    EXPECT_TRUE(PNTest::Searches(lines[3], "\\[INFO\\]  Document closing, " + address.str() +
                                               ", open documents: 3 \\(closing: 1\\), GC heap: \\d+ MB "
                                               "after \\d+ collections$"))
        << lines[3];

    // The collection is finished when this returns, so in_gc must be back to 0. The pattern allows
    // up to nine collections, as some may have run earlier.
    GC_gcollect();
    EXPECT_TRUE(PNTest::Searches(PN::ReadCrashStateLine(name), "gc=0000000[1-9] in_gc=0"))
        << PN::ReadCrashStateLine(name);
}

TEST_F(CrashState, LogFilesAreReadOnlyByBareName)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    std::filesystem::create_directories(LogFolder());
    // The explicit length of 11 keeps the zero byte and what follows it. ReadLogFile stops at that
    // byte, which is also how it returns just the trace of a full page.
    PNTest::WriteFile(LogFolder() + "/note", std::string("text\0hidden", 11));
    PNTest::WriteFile(dir_ / "data/Peltrane/outside", "secret");
    EXPECT_EQ(PN::ReadLogFile("note"), "text");
    // Separators of either kind, an empty name and an absolute path must all be refused, by
    // reading and deleting alike.
    for (const char* name : {"../outside", "..\\outside", "", "/etc/hostname"}) {
        EXPECT_EQ(PN::ReadLogFile(name), "") << name;
        EXPECT_EQ(PN::ReadCrashStateLine(name), "") << name;
        PN::DeleteLogFile(name);
    }
    // Shows that the delete calls in the loop did not follow the parent path.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data/Peltrane/outside"));
    // Eleven bytes cannot hold a status line, so the result is empty.
    EXPECT_EQ(PN::ReadCrashStateLine("note"), "");
    PN::DeleteLogFile("note");
    EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/note"));
}
