/*
 * Runs the redirection of stdout and stderr to a session archive in child processes, then reads
 * back what reached the disk; the test process keeps its own streams. The parent looks at the
 * child's exit status first and at the files afterwards. Each run points XDG_DATA_HOME into a
 * scratch folder, so the log folder starts without archives. The last test calls the pruning
 * directly on folders filled with files of chosen ages.
 */
#include "Utils/StdoutArchive.h"

#include "Support/Diagnostics.h"
#include "Support/Pattern.h"
#include "Utils/Logging.h"

#include "Utils/FileUtils.h"
#include "Utils/Version.h"

#include <set>
#include <sys/stat.h>

namespace {

using PNTest::ReadFile;
using PNTest::RunInChild;
using PNTest::ScratchFolder;

// Returns bare names in a sorted set, so comparisons do not depend on the order in which the
// directory lists its entries.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The archives the log folder holds after a run (names beginning with "stdout ").
std::vector<std::string> Archives(const std::string& logFolder)
{
    std::vector<std::string> found;
    for (const auto& name : Names(logFolder))
        if (name.rfind("stdout ", 0) == 0)
            found.push_back(logFolder + "/" + name);
    return found;
}

// Asks the stat tool for one field, with its output sent to a scratch file that is read back.
// Trailing newlines are stripped so that the result compares directly with text such as "2".
std::string StatField(const std::string& format, const std::string& path)
{
    ScratchFolder out;
    EXPECT_EQ(PNTest::RunToolWith({"stat", "-c", format, path}, PNTest::OutputTo(out / "stat")).exitCode, 0);
    std::string text = ReadFile(out / "stat");
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

const char kBanner[] = "Peltrane " PN_VERSION_TEXT "\nDebian GNU/Linux 12 (bookworm)\n\n";

// Redirects in a child process and writes through every kind of stream.
void RedirectAndWrite(const std::string& session)
{
    PN::RedirectStdoutToArchive(session, "Debian GNU/Linux 12 (bookworm)");
    printf("printf line\n");
    // Stdio may still hold the line in its buffer. Flushing fixes its place ahead of the other
    // streams' lines, whose order ExpectRunOutput checks.
    fflush(stdout);
    std::cout << "cout line" << std::endl;
    std::cerr << "cerr line\n";
    PN_LOG_INFO << "logger line";
    fprintf(stderr, "stderr line\n");
    // A nonzero status is how the child reports a failure: the parent expects RunInChild to return
    // 0.
    if (PN::StdoutArchivePath() != session + "/stdout.txt")
        exit(3);
}

void ExpectRunOutput(const std::string& text)
{
    // Searching backwards from position 0 can only match at the start, so the banner must be the
    // very first text.
    ASSERT_EQ(text.rfind(kBanner, 0), 0u) << text;
    size_t at = 0;
    for (const char* line : {"printf line\n", "cout line\n", "cerr line\n", "logger line\n", "stderr line\n"}) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in\n" << text;
        // The next search starts here, which enforces the order while allowing other text, such as
        // a log line's prefix, in between.
        at = found;
    }
}

} // namespace

TEST(StdoutArchive, EveryStreamGoesIntoOneFileLinkedIntoTheLogFolder)
{
    ScratchFolder dir;
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    std::filesystem::create_directories(dir / "session");
    ASSERT_EQ(RunInChild([&] { RedirectAndWrite(dir / "session"); }), 0);

    const std::string archive = dir / "session/stdout.txt";
    ExpectRunOutput(ReadFile(archive));
    const auto linked = Archives(dir / "data/Peltrane/Log");
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(StatField("%h", archive), "2"); // one file, two names
    // Equal inode numbers show that the two names lead to the same file and not to equal copies.
    EXPECT_EQ(StatField("%i", linked[0]), StatField("%i", archive));
    // "stdout 2024-03-05T14-07-09Z.txt"
    EXPECT_TRUE(PNTest::Matches(PN::PathFileName(linked[0]), R"(stdout \d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.txt)"))
        << linked[0];
}

TEST(StdoutArchive, AcrossFileSystemsTheArchiveIsACopyOfTheWholeRun)
{
    ScratchFolder dir;
    ScratchFolder shm("/dev/shm");
    struct stat a {}, b {};
    stat(dir.Path().c_str(), &a);
    stat(shm.Path().c_str(), &b);
    // A hard link is possible only within one file system, so with equal devices this run would
    // not reach the copying case.
    if (a.st_dev == b.st_dev) {
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    }
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    ASSERT_EQ(RunInChild([&] {
                  RedirectAndWrite(shm.Path());
                  // This line comes after everything RedirectAndWrite does, so finding it in the
                  // copy shows that the copy covers the end of the run too.
                  std::cout << "written after the copy" << std::endl;
              }),
              0);

    const std::string archive = shm / "stdout.txt";
    const auto copied = Archives(dir / "data/Peltrane/Log");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(StatField("%h", copied[0]), "1");
    EXPECT_EQ(PNTest::RunTool({"cmp", archive, copied[0]}).exitCode, 0); // refreshed at exit
    ExpectRunOutput(ReadFile(copied[0]));
    EXPECT_NE(ReadFile(copied[0]).find("written after the copy"), std::string::npos);
}

TEST(StdoutArchive, UnopenableArchiveKeepsTheStreams)
{
    ScratchFolder dir;
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    const std::string console = dir / "console";
    ASSERT_EQ(RunInChild([&] {
                  FILE* out = freopen(console.c_str(), "w", stdout);
                  if (!out)
                      exit(4);
                  // Stderr now shares the console file, so one read of it covers both streams.
                  dup2(STDOUT_FILENO, STDERR_FILENO);
                  PN::RedirectStdoutToArchive(dir / "no/such/folder", "version");
                  printf("still on the console\n");
                  std::cout << "cout too" << std::endl;
                  fprintf(stderr, "and stderr\n");
                  // Status 5 means that a path was reported although no archive could be opened.
                  exit(PN::StdoutArchivePath().empty() ? 0 : 5);
              }),
              0);
    const std::string text = ReadFile(console);
    for (const char* line : {"still on the console", "cout too", "and stderr", "Couldn't open the output archive"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "data/Peltrane/Log"));
}

TEST(StdoutArchive, PruningKeepsTheTenNewestAndEveryArchiveYoungerThanAWeek)
{
    const time_t now = time(nullptr);
    const time_t day = 86400;
    struct File {
        std::string name;
        time_t age; // seconds
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::set<std::string> deleted;
    };
    // A higher index means an older file: with age 0, number 10 is 600 seconds old.
    auto archives = [&](int count, time_t age, const char* prefix = "stdout ") {
        std::vector<File> files;
        for (int i = 0; i < count; ++i) // a minute apart: distinct times
            files.push_back({prefix + std::to_string(i) + ".txt", age + 60 * i});
        return files;
    };
    auto plus = [](std::vector<File> a, const std::vector<File>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A file goes only when it is both outside the ten newest and older than a week. Number 10 of
    // the eleven from today is eleventh but young, so it stays; the ten from a year ago are old
    // but within the ten. In the last case "stdout-notes.txt" counts as the eleventh, while
    // "mystdout.txt" is older still and is left alone.
    std::vector<Case> cases = {
        {"eleven of today", archives(11, 0), {}},
        {"twelve, the two oldest 8 days old", plus(archives(10, 0), archives(2, 8 * day, "stdout old ")),
         {"stdout old 0.txt", "stdout old 1.txt"}},
        {"fifteen, all 30 days old", archives(15, 30 * day),
         {"stdout 10.txt", "stdout 11.txt", "stdout 12.txt", "stdout 13.txt", "stdout 14.txt"}},
        {"ten of a year ago", archives(10, 365 * day), {}},
        {"names that count and names that do not",
         plus(archives(10, 0), {{"stdout-notes.txt", 30 * day}, {"mystdout.txt", 40 * day}}),
         {"stdout-notes.txt"}},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        std::set<std::string> expected;
        for (const auto& f : c.files) {
            PNTest::WriteFile(folder / f.name, "archive");
            PNTest::SetModificationTime(folder / f.name, now - f.age);
            if (!c.deleted.count(f.name))
                expected.insert(f.name);
        }
        PN::PruneStdoutArchives(folder.Path());
        EXPECT_EQ(Names(folder.Path()), expected) << c.what;
    }
}
