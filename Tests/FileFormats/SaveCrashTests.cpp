// Saving under hostile conditions, from the outside: a saving process killed
// at each of its system calls in turn (strace's fault injection), two
// processes exporting to one destination at once, and a disk that fills up
// (a preloaded library failing writes with ENOSPC). Whatever happens, the
// destination is the old file or a complete new one, no temporary file
// outlives the next save, and no save touches a file it did not make. Then the
// destinations a save must not simply replace: read-only ones, symbolic
// links, files with several hard links.

#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using PNTest::FolderEntries;
using PNTest::MakeFixture;
using PNTest::ReadFile;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::ScratchFolder;
using PNTest::WriteFile;

namespace {

// The calls that touch files: a kill before any of them is a kill somewhere
// in the save.
const char kFileCalls[] = "openat,read,pread64,write,pwrite64,writev,copy_file_range,lseek,fstat,newfstatat,ftruncate,fsync,"
                          "fdatasync,fchmod,fchown,flock,close,linkat,rename,renameat,renameat2,unlink,unlinkat";

std::vector<std::string> SaveCommand(const std::string& mode, const std::string& file, int variant)
{
    return {PN_SAVE_CHILD, mode, file, std::to_string(variant)};
}

struct KillPoint {
    std::string call;
    int ordinal; // of this call in the process, from 1
};

// The file calls a save makes from its first touch of `folder` on, each named
// by its call and how many of that call the process made up to it.
std::vector<KillPoint> KillPoints(const std::vector<std::string>& save, const std::string& folder,
                                  const std::string& log)
{
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", log, "-e", std::string("trace=") + kFileCalls};
    traced.insert(traced.end(), save.begin(), save.end());
    RunToolQuietly(traced);
    std::istringstream lines(ReadFile(log));
    const PNTest::Pattern call(R"(^(?:(\d+)\s+)?([a-z0-9_]+)\((.*))");
    std::map<std::pair<std::string, std::string>, int> seen;
    std::vector<KillPoint> points;
    bool inSave = false;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> m;
        if (line.find("resumed>") != std::string::npos || !call.Match(line, &m))
            continue;
        const int ordinal = ++seen[{m[1], m[2]}];
        inSave = inSave || line.find(folder) != std::string::npos;
        if (inSave)
            points.push_back({m[2], ordinal});
    }
    return points;
}

struct SaveCase {
    const char* name;
    const char* mode;
    const char* extension;
    // Makes the file the save starts from.
    std::vector<std::string> (*fixture)(const std::string& path);
};

std::vector<std::string> OldWAV(const std::string& path)
{
    return {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "0.3", "sine", "300"};
}

std::vector<std::string> OldMP3(const std::string& path)
{
    return {"sox", "-n", "-r", "44100", "-c", "1", "-C", "128", path, "synth", "0.3", "sine", "300"};
}

std::vector<std::string> OldByFFmpeg(const std::string& path)
{
    return {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=0.3", path};
}

const SaveCase kSaves[] = {
    {"Export", "export", "wav", OldWAV},
    {"MP3TagSave", "id3", "mp3", OldMP3},
    {"WAVMetadataRewrite", "wavmeta", "wav", OldWAV},
};

// An export through each exporter the program has.
const SaveCase kExporters[] = {
    {"WAV", "export", "wav", OldWAV},         {"FLAC", "export", "flac", OldByFFmpeg},
    {"MP3", "export", "mp3", OldByFFmpeg},    {"OggVorbis", "export", "ogg", OldByFFmpeg},
    {"WavPack", "export", "wv", OldByFFmpeg}, {"AAC", "export", "m4a", OldByFFmpeg},
    {"Opus", "export", "opus", OldByFFmpeg},  {"AIFF", "export", "aiff", OldByFFmpeg},
};

// Every kind of save that replaces a file of the user's.
const SaveCase kSaveKinds[] = {kSaves[0], kSaves[1], kSaves[2], {"FLACExport", "export", "flac", OldByFFmpeg}};

// What stat(1) says of `path` in `format`.
std::string Stat(const std::string& format, const std::string& path)
{
    return RunToolQuietly({"stat", "-c", format, path}).out;
}

// A folder holding only the destination, its old bytes, and the bytes a save
// left alone makes of them.
struct Scene {
    explicit Scene(const SaveCase& c, const std::string& subfolder = "")
        : name(std::string("song.") + c.extension), folder(scratch / "work"),
          destination(folder + subfolder + "/" + name)
    {
        std::filesystem::create_directories(folder + subfolder);
        const std::string original = scratch / ("original." + std::string(c.extension));
        const std::string failure = MakeFixture(c.fixture(original));
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            return;
        }
        old = ReadFile(original);
        WriteFile(destination, old);
        if (RunTool(SaveCommand(c.mode, destination, 1)).out == "saved\n")
            fresh = ReadFile(destination);
        WriteFile(destination, old);
    }

    ScratchFolder scratch;
    std::string name, folder, destination, old, fresh;
};

class SaveKilled : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveKilled, AtEverySystemCallTheFileIsOldOrNew)
{
    if (!PNTest::HaveTool("strace") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs strace and sox";
    }
    const SaveCase& c = GetParam();
    Scene scene(c);
    ASSERT_FALSE(scene.old.empty());
    ASSERT_FALSE(scene.fresh.empty());
    ASSERT_NE(scene.fresh, scene.old);

    const std::vector<std::string> save = SaveCommand(c.mode, scene.destination, 1);
    const std::vector<KillPoint> points = KillPoints(save, scene.folder, scene.scratch / "log");
    ASSERT_GT(points.size(), 5u) << "the trace saw the save";
    // A file of the user's named like a temporary file: no save, killed or
    // not, may take it for its own.
    const std::string lookAlike = "song.tmp-Ab12Cd." + std::string(c.extension);
    WriteFile(scene.folder + "/" + lookAlike, "the user's");
    std::vector<std::string> expected = {scene.name, lookAlike};
    std::sort(expected.begin(), expected.end());
    int keptOld = 0, madeNew = 0, torn = 0, namesLeft = 0;
    for (const KillPoint& point : points) {
        const std::string where = point.call + " #" + std::to_string(point.ordinal);
        WriteFile(scene.destination, scene.old);
        std::vector<std::string> killed = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + point.call,
                                           "-e",
                                           "inject=" + point.call + ":signal=SIGKILL:when=" +
                                               std::to_string(point.ordinal)};
        killed.insert(killed.end(), save.begin(), save.end());
        RunToolQuietly(killed);
        const std::string after = ReadFile(scene.destination);
        if (after == scene.old) {
            ++keptOld;
        } else if (after == scene.fresh) {
            ++madeNew;
        } else {
            ++torn;
            scene.scratch.Keep();
            ADD_FAILURE() << "killed at " << where << ": the destination is neither the old nor the new file; see "
                          << scene.folder;
        }
        namesLeft += FolderEntries(scene.folder).size() > expected.size() ? 1 : 0;
        // The next save of the same destination tidies what the killed one left.
        ASSERT_EQ(RunTool(save).out, "saved\n") << where;
        EXPECT_EQ(FolderEntries(scene.folder), expected) << "after a kill at " << where;
        EXPECT_EQ(ReadFile(scene.folder + "/" + lookAlike), "the user's") << "after a kill at " << where;
    }
    // The figures for the record: unnamed temporary files leave a name only
    // when the kill falls between their naming and the rename.
    std::cout << c.name << ": " << points.size() << " kill points, " << torn << " torn destinations, " << namesLeft
              << " left a temporary name until the next save" << std::endl;
    RecordProperty("kill_points", int(points.size()));
    RecordProperty("torn_destinations", torn);
    RecordProperty("temporary_names_left", namesLeft);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(keptOld, 0);
    EXPECT_GT(madeNew, 0) << "a kill after the rename leaves the new file";
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveKilled, testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// True once `path` exists; false when it has not within `limit`.
bool AppearsWithin(const std::string& path, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(SaveRace, TwoExportsToOneDestinationLeaveOneWholeFile)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "work";
    std::filesystem::create_directory(folder);
    const std::string destination = folder + "/song.wav";
    std::string made[2];
    for (int variant = 0; variant < 2; ++variant) {
        ASSERT_EQ(RunTool(SaveCommand("export", destination, variant)).out, "saved\n");
        made[variant] = ReadFile(destination);
    }
    ASSERT_NE(made[0], made[1]);

    // Both children live through every round: each round starts when its
    // go file appears and is checked when both have left their outcome.
    constexpr int kRounds = 100;
    const std::string go = scratch / "go";
    pid_t children[2] = {-1, -1};
    // A round that fails stops the test; its children would wait for ever.
    struct KillLeftOver {
        pid_t* pids;
        ~KillLeftOver()
        {
            for (int i = 0; i < 2; ++i)
                if (pids[i] > 0) {
                    kill(pids[i], SIGKILL);
                    PNTest::WaitForTool(pids[i]);
                }
        }
    } killLeftOver{children};
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<std::string> argv = {"env", "PN_SAVE_CHILD_GO=" + go,
                                         "PN_SAVE_CHILD_ROUNDS=" + std::to_string(kRounds)};
        const std::vector<std::string> save = SaveCommand("export", destination, variant);
        argv.insert(argv.end(), save.begin(), save.end());
        children[variant] = PNTest::StartTool(argv, PNTest::OutputTo(scratch / ("report" + std::to_string(variant))));
        ASSERT_GT(children[variant], 0);
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string start = go + std::to_string(round);
        WriteFile(start, "");
        bool succeeded[2];
        for (int variant = 0; variant < 2; ++variant) {
            const std::string outcome = start + "." + std::to_string(variant);
            ASSERT_TRUE(AppearsWithin(outcome, std::chrono::seconds(120))) << "a saving process did not finish its round";
            succeeded[variant] = ReadFile(outcome) == "saved\n";
        }
        const std::string result = ReadFile(destination);
        const int winner = result == made[0] ? 0 : result == made[1] ? 1 : -1;
        ASSERT_NE(winner, -1) << "the destination mixes the two exports";
        EXPECT_TRUE(succeeded[winner]) << "the export whose file stayed reported a failure";
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"song.wav"});
    }
    for (pid_t& child : children) {
        EXPECT_EQ(PNTest::WaitForTool(child), 0);
        child = -1;
    }
}

TEST(SaveOnFullDisk, TheOldFileStaysAndTheCauseIsNamed)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs sox";
    }
    struct Case {
        SaveCase save;
        long long budget; // bytes that fit before the disk is full; below 0: the new file's size less that
        const char* message;
    } cases[] = {
        {kSaves[0], 0, "No space left on device"},
        {kSaves[0], 60000, "No space left on device"},
        // The samples fit, the metadata appended behind them does not.
        {kSaves[0], -20, "WAV metadata: could not write (No space left on device)"},
        {kSaves[1], 1000, "No space left on device"},
        {kSaves[2], 1000, "No space left on device"},
        {kSaves[2], -20, "could not write (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.save.name) + " with room for " + std::to_string(c.budget) + " bytes");
        Scene scene(c.save);
        ASSERT_FALSE(scene.old.empty());
        ASSERT_FALSE(scene.fresh.empty());
        const long long budget = c.budget >= 0 ? c.budget : (long long)scene.fresh.size() + c.budget;
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" PN_NOSPACE_LIBRARY, "PN_NOSPACE_DIR=" + scene.folder,
                                         "PN_NOSPACE_BUDGET=" + std::to_string(budget),
                                         "ASAN_OPTIONS=verify_asan_link_order=0"};
        const std::vector<std::string> save = SaveCommand(c.save.mode, scene.destination, 1);
        argv.insert(argv.end(), save.begin(), save.end());
        const PNTest::ToolResult result = RunTool(argv);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        EXPECT_TRUE(ReadFile(scene.destination) == scene.old) << "the old file changed";
        EXPECT_EQ(FolderEntries(scene.folder), std::vector<std::string>{scene.name});
    }
}

TEST(SaveOnFullDisk, EveryExporterNamesTheCauseFirst)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs ffmpeg and sox";
    }
    for (const SaveCase& c : kExporters) {
        for (long long budget : {0LL, 1000LL}) {
            SCOPED_TRACE(std::string(c.name) + " with room for " + std::to_string(budget) + " bytes");
            Scene scene(c);
            ASSERT_FALSE(scene.old.empty());
            std::vector<std::string> argv = {"env", "LD_PRELOAD=" PN_NOSPACE_LIBRARY, "PN_NOSPACE_DIR=" + scene.folder,
                                             "PN_NOSPACE_BUDGET=" + std::to_string(budget),
                                             "PN_SAVE_CHILD_FRAMES=96000", "ASAN_OPTIONS=verify_asan_link_order=0"};
            const std::vector<std::string> save = SaveCommand(c.mode, scene.destination, 1);
            argv.insert(argv.end(), save.begin(), save.end());
            const PNTest::ToolResult result = RunTool(argv);
            EXPECT_EQ(result.exitCode, 1) << result.out;
            // save_child prints "failed: " and the error, which leads with the cause.
            EXPECT_NE(result.out.find("failed: No space left on device: '" + scene.destination + "'"),
                      std::string::npos)
                << result.out;
            EXPECT_TRUE(ReadFile(scene.destination) == scene.old) << "the old file changed";
            EXPECT_EQ(FolderEntries(scene.folder), std::vector<std::string>{scene.name});
        }
    }
}

// Files of the user's named like temporary files, made by copying a sound
// file sox or ffmpeg wrote, and one left by a killed save of ours.
TEST(SaveGuards, OnlyTheProgramsOwnAbandonedFilesAreRemoved)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs ffmpeg and sox";
    }
    const std::string abandoned = ".peltrane-save." + std::to_string(PNTest::GonePid()) + ".Zz99Yy88.partial";
    for (const SaveCase& c : kSaveKinds) {
        SCOPED_TRACE(c.name);
        Scene scene(c);
        ASSERT_FALSE(scene.old.empty());
        const std::string extension = std::string(".") + c.extension;
        std::vector<std::string> users = {"song.tmp-backup" + extension, "song.tmp-Final2" + extension,
                                          "song.tmp-notes1" + extension, "song.tmp-Take02" + extension,
                                          ".peltrane-save.1.Ab12Cd34.partial"}; // its process lives
        for (const std::string& name : users)
            WriteFile(scene.folder + "/" + name, scene.old);
        WriteFile(scene.folder + "/" + abandoned, "partial");

        ASSERT_EQ(RunTool(SaveCommand(c.mode, scene.destination, 1)).out, "saved\n");
        for (const std::string& name : users)
            EXPECT_TRUE(ReadFile(scene.folder + "/" + name) == scene.old) << name << " changed or went";
        EXPECT_EQ(ReadFile(scene.folder + "/" + abandoned), "") << "the killed save's file stays";
        users.push_back(scene.name);
        std::sort(users.begin(), users.end());
        EXPECT_EQ(FolderEntries(scene.folder), users);
    }
}

TEST(SaveGuards, AReadOnlyDestinationIsRefusedAndKept)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs ffmpeg and sox";
    }
    struct Case {
        const char* owner;
        mode_t mode;
        bool anotherUser; // chown needs root; as another user the save is refused anyway
    } cases[] = {{"own", 0444, false}, {"own, group-writable", 0464, false}, {"another user's", 0444, true}};
    for (const SaveCase& c : kSaveKinds) {
        for (const Case& k : cases) {
            if (k.anotherUser && geteuid() != 0)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + k.owner);
            Scene scene(c);
            ASSERT_FALSE(scene.old.empty());
            if (k.anotherUser) {
                ASSERT_EQ(chown(scene.destination.c_str(), 12345, 12345), 0);
            }
            ASSERT_EQ(chmod(scene.destination.c_str(), k.mode), 0);
            const std::string before = Stat("%i %a %u %h", scene.destination);

            const PNTest::ToolResult result = RunTool(SaveCommand(c.mode, scene.destination, 1));
            EXPECT_EQ(result.exitCode, 1) << result.out;
            EXPECT_NE(result.out.find("'" + scene.destination + "' is read-only"), std::string::npos) << result.out;
            EXPECT_TRUE(ReadFile(scene.destination) == scene.old) << "the read-only file changed";
            EXPECT_EQ(Stat("%i %a %u %h", scene.destination), before);
            EXPECT_EQ(FolderEntries(scene.folder), std::vector<std::string>{scene.name});
        }
    }
}

TEST(SaveGuards, ASaveThroughASymbolicLinkUpdatesTheFileItLeadsTo)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs ffmpeg and sox";
    }
    for (const SaveCase& c : kSaveKinds) {
        SCOPED_TRACE(c.name);
        Scene scene(c, "/real");
        ASSERT_FALSE(scene.fresh.empty());
        ASSERT_EQ(chmod(scene.destination.c_str(), 0640), 0);
        std::filesystem::create_directory(scene.folder + "/lib");
        const std::string link = scene.folder + "/lib/" + scene.name;
        ASSERT_EQ(symlink(("../real/" + scene.name).c_str(), link.c_str()), 0);

        ASSERT_EQ(RunTool(SaveCommand(c.mode, link, 1)).out, "saved\n");
        EXPECT_EQ(Stat("%F", link), "symbolic link\n");
        EXPECT_TRUE(ReadFile(scene.destination) == scene.fresh) << "the file behind the link was not saved";
        EXPECT_EQ(Stat("%a %F", scene.destination), "640 regular file\n");
        EXPECT_EQ(FolderEntries(scene.folder + "/real"), std::vector<std::string>{scene.name});
        EXPECT_EQ(FolderEntries(scene.folder + "/lib"), std::vector<std::string>{scene.name});
    }
}

TEST(SaveGuards, AFileWithSeveralHardLinksIsNeverSplit)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs ffmpeg and sox";
    }
    for (const SaveCase& c : kSaveKinds) {
        SCOPED_TRACE(c.name);
        Scene scene(c);
        ASSERT_FALSE(scene.old.empty());
        const std::string other = scene.folder + "/other name." + c.extension;
        ASSERT_EQ(link(scene.destination.c_str(), other.c_str()), 0);

        const PNTest::ToolResult result = RunTool(SaveCommand(c.mode, scene.destination, 1));
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.out.find("has 1 other name(s) (hard links)"), std::string::npos) << result.out;
        // One file under both names still, as it was.
        const std::string shared = Stat("%i %h", scene.destination);
        EXPECT_EQ(Stat("%i %h", other), shared);
        EXPECT_NE(shared.find(" 2\n"), std::string::npos) << shared;
        EXPECT_TRUE(ReadFile(scene.destination) == scene.old);
    }
}

} // namespace
