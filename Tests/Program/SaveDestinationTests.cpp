// Exports from a script of the real program onto destinations a save must
// not simply replace: a named pipe and a device node (refused, the node
// stays what it was), another user's world-writable file (refused as that
// file's owner cannot be kept; root's save of a user's file keeps its
// owner), and a folder where a save was killed at its rename (the next
// start removes the temporary file it left, and nothing else).

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunToolQuietly;
using PNTest::ScratchFolder;

const std::string kPeltrane = PN_BINARY_DIR "/Peltrane";

bool HaveExportTools()
{
    for (const char* tool : {"Xvfb", "sox", "soxi", "stat"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// A script exporting `source` as 16-bit WAV to `destination`, printing
// "export: saved" or "export: " and the program's reason.
std::string ExportScript(const std::string& source, const std::string& destination)
{
    return "(let ((node (load-file-effect \"" + source +
           "\" #t)))\n"
           "  (format #t \"export: ~a~%\" (or (sound-effect-export-sound node \"" +
           destination + "\" '(wave (bit-depth . 16))) \"saved\")))\n";
}

// The program (before it `prefix`, e.g. setpriv) run on a script, its log on
// standard error: everything it printed.
PNTest::ToolResult RunScript(const std::string& script, const std::vector<std::string>& prefix = {})
{
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {kPeltrane, "--console", "--script", script});
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    return PNTest::RunToolWith(argv, options);
}

// What stat(1) says of `path` in `format`.
std::string StatOf(const std::string& format, const std::string& path)
{
    return RunToolQuietly({"stat", "-c", format, path}).out;
}

std::string MakeExportSource(const ScratchFolder& scratch)
{
    const std::string tone = scratch / "tone.wav";
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.5", "sine", "440"}),
              "");
    return tone;
}

TEST(ProgramSaveDestinations, AnExportOntoAPipeOrADeviceIsRefusedAndTheNodeStays)
{
    if (!HaveExportTools() || !PNTest::HaveTool("mkfifo") || !PNTest::HaveTool("mknod")) {
        GTEST_SKIP() << "Xvfb, sox, stat, mkfifo and mknod are needed";
    }
    ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    const std::string tone = MakeExportSource(scratch);
    struct Case {
        const char* name;
        std::vector<std::string> make; // the node, made at the path appended
        const char* kind;              // stat's %F
        const char* refusal;
        bool needsRoot;
    } const cases[] = {
        {"pipe", {"mkfifo"}, "fifo", "is a named pipe (FIFO), not a regular file", false},
        // A copy of /dev/null's node: writing to it would succeed and lose the sound.
        {"device", {"mknod", "-m", "666"}, "character special file", "is a character device, not a regular file",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        const std::string folder = scratch / c.name;
        ASSERT_EQ(MakeFixture({"mkdir", folder}), "");
        const std::string node = folder + "/out.wav";
        std::vector<std::string> make = c.make;
        make.push_back(node);
        if (std::string(c.name) == "device")
            make.insert(make.end(), {"c", "1", "3"});
        ASSERT_EQ(MakeFixture(make), "");
        const std::string before = StatOf("%F %t,%T %i", node);
        ASSERT_EQ(before.rfind(c.kind, 0), 0u) << before;

        const std::string script = scratch / "export.scm";
        PNTest::WriteFile(script, ExportScript(tone, node));
        const PNTest::ToolResult run = RunScript(script);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("export: '" + node + "' " + c.refusal), std::string::npos) << run.out;
        EXPECT_EQ(StatOf("%F %t,%T %i", node), before) << "the node was replaced";
        EXPECT_EQ(PNTest::FolderEntries(folder), std::vector<std::string>{"out.wav"});
    }
    // A regular destination in the same folder is saved as ever.
    const std::string plain = scratch / "pipe/plain.wav";
    const std::string script = scratch / "export.scm";
    PNTest::WriteFile(script, ExportScript(tone, plain));
    const PNTest::ToolResult run = RunScript(script);
    EXPECT_NE(run.out.find("export: saved"), std::string::npos) << run.out;
    EXPECT_EQ(RunToolQuietly({"soxi", "-s", plain}).out, "22050\n");
}

// The user ids setpriv runs the program as; the test runs as root.
struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool FindNobody(Nobody& nobody)
{
    const passwd* entry = getpwnam("nobody");
    if (!entry)
        return false;
    nobody.uid = entry->pw_uid;
    nobody.gid = entry->pw_gid;
    return true;
}

// A writable 0666 file owned by one user, saved over by another: the new file
// could only be the saver's, so the save is refused and the file keeps its
// owner, its mode and its bytes; root, who can give the new file away, saves
// it and the owner stays.
TEST(ProgramSaveDestinations, AnotherUsersWritableFileKeepsItsOwner)
{
    Nobody nobody;
    if (!HaveExportTools() || !PNTest::HaveTool("setpriv") || geteuid() != 0 || !FindNobody(nobody)) {
        GTEST_SKIP() << "needs root, setpriv, a user nobody, Xvfb, sox and stat";
    }
    // nobody runs the build folder's program: a build below a folder only
    // root may enter (a private temporary clone) cannot be run so.
    if (RunToolQuietly({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-x", kPeltrane})
            .exitCode != 0) {
        GTEST_SKIP() << "nobody cannot reach " << kPeltrane << " (a folder above it is closed to other users)";
    }
    ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    // nobody reaches the scratch folder, the sound and the scripts, and has
    // per-user folders of its own.
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string tone = MakeExportSource(scratch);
    const std::string users = scratch / "nobody";
    ASSERT_EQ(MakeFixture({"mkdir", "-m", "700", users}), "");
    ASSERT_EQ(chown(users.c_str(), nobody.uid, nobody.gid), 0);
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                               "env", "XDG_CONFIG_HOME=" + users, "XDG_DATA_HOME=" + users,
                                               "XDG_CACHE_HOME=" + users, "HOME=" + users};
    const std::string shared = scratch / "shared";
    ASSERT_EQ(MakeFixture({"mkdir", "-m", "777", shared}), "");

    struct Case {
        const char* name;
        bool ownedByNobody; // else root's
        bool savedAsNobody; // else as root
        bool saved;
    } const cases[] = {
        {"root's file, saved as nobody", false, true, false},
        {"nobody's own file, saved as nobody", true, true, true},
        {"nobody's file, saved as root", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = shared + "/take.wav";
        const std::string old = "old bytes of the file";
        PNTest::WriteFile(file, old);
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        if (c.ownedByNobody) {
            ASSERT_EQ(chown(file.c_str(), nobody.uid, nobody.gid), 0);
        }
        const std::string owner = StatOf("%u:%g %a", file);
        const std::string script = scratch / "export.scm";
        PNTest::WriteFile(script, ExportScript(tone, file));
        ASSERT_EQ(chmod(script.c_str(), 0644), 0);

        const PNTest::ToolResult run = RunScript(script, c.savedAsNobody ? asNobody : std::vector<std::string>{});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(StatOf("%u:%g %a", file), owner) << "the owner, group or mode changed";
        if (c.saved) {
            EXPECT_NE(run.out.find("export: saved"), std::string::npos) << run.out;
            EXPECT_EQ(RunToolQuietly({"soxi", "-s", file}).out, "22050\n");
        } else {
            EXPECT_NE(run.out.find("export: '" + file + "' belongs to another user (root)"), std::string::npos)
                << run.out;
            EXPECT_EQ(PNTest::ReadFile(file), old);
        }
        EXPECT_EQ(PNTest::FolderEntries(shared), std::vector<std::string>{"take.wav"});
        unlink(file.c_str());
    }
}

// The how-manyth rename(2) of the program's run on `script` (in the same
// per-user folders, "--console" so that no crash-report set-up comes
// between) renames a file over `destination`; 0 when none does.
int RenameOrdinal(const ScratchFolder& scratch, const std::string& script, const std::string& destination)
{
    const std::string log = scratch / "renames.log";
    RunScript(script, PNTest::TracedBy({"-f", "-qq", "-o", log, "-e", "trace=rename"}));
    int ordinal = 0;
    for (const std::string& line : PNTest::TextLines(PNTest::ReadFile(log))) {
        if (line.find("rename(") == std::string::npos)
            continue;
        ++ordinal;
        if (line.find(", \"" + destination + "\")") != std::string::npos)
            return ordinal;
    }
    return 0;
}

// A save killed between naming its temporary file and renaming it over the
// destination (strace kills the program at the export's rename) leaves that
// file; the next start of the program removes it, and leaves the user's
// look-alike files and the file of a save still running.
TEST(ProgramSaveDestinations, AStartRemovesWhatASaveKilledAtItsRenameLeft)
{
    if (!HaveExportTools() || !PNTest::HaveTool("strace")) {
        GTEST_SKIP() << "Xvfb, sox, stat and strace are needed";
    }
    ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    const std::string tone = MakeExportSource(scratch);
    const std::string folder = scratch / "takes", dry = scratch / "dry";
    ASSERT_EQ(MakeFixture({"mkdir", folder, dry}), "");
    // Which rename the export's is, from a run exporting elsewhere.
    const std::string dryScript = scratch / "dry.scm";
    PNTest::WriteFile(dryScript, ExportScript(tone, dry + "/take.wav"));
    const int ordinal = RenameOrdinal(scratch, dryScript, dry + "/take.wav");
    ASSERT_GT(ordinal, 0) << "the export made no rename";

    // Files no start may take for a killed save's: the user's own, and one
    // whose process (init) lives.
    const std::vector<std::string> kept = {"peltrane-save.1.Ab12Cd34.partial", ".peltrane-save.1.Ab12Cd34.partial",
                                           "take.wav.partial"};
    for (const std::string& name : kept)
        PNTest::WriteFile(folder + "/" + name, "the user's");
    const std::string destination = folder + "/take.wav";
    const std::string script = scratch / "export.scm";
    PNTest::WriteFile(script, ExportScript(tone, destination));
    const PNTest::ToolResult killed =
        RunScript(script, PNTest::TracedBy({"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                             "inject=rename:signal=SIGKILL:when=" + std::to_string(ordinal)}));
    std::vector<std::string> left = PNTest::FolderEntries(folder);
    std::erase_if(left, [&](const std::string& name) { return std::count(kept.begin(), kept.end(), name) > 0; });
    ASSERT_EQ(left.size(), 1u) << "the kill did not fall on the export's rename\n" << killed.out;
    EXPECT_EQ(left[0].rfind(".peltrane-save.", 0), 0u) << left[0];
    EXPECT_EQ(left[0].substr(left[0].size() - 8), ".partial") << left[0];

    // A start that saves nothing.
    const std::string idle = scratch / "idle.scm";
    PNTest::WriteFile(idle, "(display \"idle\")\n");
    const PNTest::ToolResult start = RunScript(idle);
    EXPECT_EQ(start.exitCode, 0) << start.out;
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PNTest::FolderEntries(folder), expected);
    for (const std::string& name : kept)
        EXPECT_EQ(PNTest::ReadFile(folder + "/" + name), "the user's") << name;
    // The start's record of pending saves is empty again.
    EXPECT_TRUE(PNTest::FolderEntries(scratch / "data/Peltrane/PendingSaves").empty());
}

} // namespace
