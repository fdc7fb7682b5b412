// The program as `cmake --install` lays it out, staged under DESTDIR: it
// starts from its own folder (through the command on PATH's bin), finds its
// libraries, scripts and images there and nowhere in the build folder, passes
// its smoke test, and opens a document handed to it as the desktop entry
// hands files over (a file:// URL), in per-user folders that start empty.

#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"
#include "Utils/Version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;

// The value of `key` in a desktop entry's text, or empty.
std::string DesktopEntryValue(const std::string& entry, const std::string& key)
{
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// Gives the staged tree back its write permission, so that it can be removed.
struct StageWritableAgain {
    std::string path;
    ~StageWritableAgain() { PNTest::RunToolQuietly({"chmod", "-R", "u+w", path}); }
};

TEST(ProgramInstall, TheInstalledProgramRunsFromItsOwnFolder)
{
    for (const char* tool : {"cmake", "ldd", "Xvfb", "xdotool", "ffmpeg", "sox", "readlink"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string stage = scratch / "stage";
    const std::string prefix = "/usr";
    const std::string root = stage + prefix;
    const StageWritableAgain writable{stage};
    ASSERT_EQ(0, PNTest::RunToolWith({"env", "DESTDIR=" + stage, "cmake", "--install", PN_BINARY_DIR, "--prefix", prefix},
                                     PNTest::OutputTo(scratch / "install.log"))
                     .exitCode)
        << PNTest::ReadFile(scratch / "install.log");
    // Nothing may be written where the program is installed.
    ASSERT_EQ(PNTest::MakeFixture({"chmod", "-R", "a-w", root}), "");

    const std::string command = root + "/bin/peltrane";
    const std::string programFolder = root + "/lib/peltrane";
    std::string resolved = RunTool({"readlink", "-f", command}).out;
    while (!resolved.empty() && resolved.back() == '\n')
        resolved.pop_back();
    EXPECT_EQ(programFolder + "/Peltrane", resolved);
    for (const char* part : {"/scm/make-menu.scm", "/img/Icons/play.png", "/img/Icons/grabLight.png",
                             "/img/Icons/dragHandle@2x.png", "/img/dropMsgWin.png", "/www/index.html"})
        EXPECT_EQ(0, RunTool({"test", "-s", programFolder + part}).exitCode) << part;
    EXPECT_FALSE(RunTool({"find", programFolder + "/scm", "-name", "make-menu.go"}).out.empty());

    // The program, its window object and its plug-in probe child hold our
    // code themselves: they need no library of ours, nothing from the build
    // folder, none missing, and the program folder holds no other.
    for (const char* program : {"/Peltrane", "/libPeltraneWindow.so", "/PeltraneProbe"}) {
        const std::string libraries = RunTool({"ldd", programFolder + program}).out;
        EXPECT_NE(std::string::npos, libraries.find("libc.so")) << program << "\n" << libraries;
        EXPECT_EQ(std::string::npos, libraries.find("not found")) << program << "\n" << libraries;
        EXPECT_EQ(std::string::npos, libraries.find(PN_BINARY_DIR)) << program << "\n" << libraries;
        EXPECT_EQ(std::string::npos, libraries.find("libPN_")) << program << "\n" << libraries;
    }
    EXPECT_EQ(programFolder + "/libPeltraneWindow.so\n", RunTool({"find", programFolder, "-name", "*.so*"}).out);

    // The desktop entry runs the installed command, shows the installed
    // icon and offers the program for sound files and its links.
    const std::string entry = PNTest::ReadFile(root + "/share/applications/peltrane.desktop");
    EXPECT_EQ(prefix + "/bin/peltrane %U", DesktopEntryValue(entry, "Exec"));
    EXPECT_EQ("peltrane", DesktopEntryValue(entry, "Icon"));
    EXPECT_EQ(0, RunTool({"test", "-s", root + "/share/icons/hicolor/scalable/apps/peltrane.svg"}).exitCode);
    const std::string types = DesktopEntryValue(entry, "MimeType");
    for (const char* type : {"audio/x-wav;", "audio/flac;", "audio/mpeg;", "x-scheme-handler/com.peltrane.prefs;",
                             "x-scheme-handler/com.peltrane.sendlogs;", "application/x-peltrane-batch;"})
        EXPECT_NE(std::string::npos, types.find(type)) << type;
    EXPECT_EQ(0, RunTool({"test", "-s", root + "/share/mime/packages/peltrane.xml"}).exitCode);

    // The installed command answers --version and --help without a display.
    {
        const PNTest::ToolResult version = RunTool({"env", "-u", "DISPLAY", command, "--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, "Peltrane " PN_VERSION_TEXT "\n");
        const PNTest::ToolResult help = RunTool({"env", "-u", "DISPLAY", command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("Usage: peltrane", 0), 0u) << help.out;
    }

    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    EXPECT_EQ(0, PNTest::RunToolWith({command, "--smoke-test"}, PNTest::OutputTo(scratch / "smoke.log")).exitCode)
        << PNTest::ReadFile(scratch / "smoke.log");

    // A file handed over as the desktop entry's %U hands it: a file:// URL.
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "2", "sine", "440"}),
        "");
    session.Start({"file://" + tone}, command);
    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    PNTest::RunToolQuietly({"xdotool", "windowsize", "--sync", window, "1000", "600"});
    PNTest::RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
    EXPECT_TRUE(session.WaitUntilDrawn(window, "installed")) << session.Log();
    const std::string log = session.Log();
    for (const char* fault : {"couldn't init texture", "Failed loading image", "rror loading"})
        EXPECT_EQ(std::string::npos, log.find(fault)) << fault << "\n" << log;
    ProgramSession::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit) << session.Log();

    // The smoke test checks what the installation put beside the program:
    // without the remote page or the pictures it fails and names what is missing.
    ASSERT_EQ(PNTest::MakeFixture({"chmod", "u+w", programFolder}), "");
    for (const std::string& folder : {"www", "img"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(PNTest::MakeFixture({"mv", programFolder + "/" + folder, programFolder + "/" + folder + ".gone"}),
                  "");
        const PNTest::ToolResult smoke =
            PNTest::RunToolWith({command, "--smoke-test"}, PNTest::OutputTo(scratch / ("smoke-" + folder + ".log")));
        const std::string said = PNTest::ReadFile(scratch / ("smoke-" + folder + ".log"));
        EXPECT_NE(0, smoke.exitCode) << said;
        EXPECT_NE(std::string::npos, said.find("missing from the program's folder")) << said;
        EXPECT_NE(std::string::npos, said.find(programFolder + "/" + folder + "/")) << said;
        EXPECT_EQ(std::string::npos, said.find("Everything OK")) << said;
        ASSERT_EQ(PNTest::MakeFixture({"mv", programFolder + "/" + folder + ".gone", programFolder + "/" + folder}),
                  "");
    }
}

// The entries of the run paths (RUNPATH and RPATH) readelf shows for a
// binary, empty ones kept.
std::vector<std::string> RunPathEntries(const std::string& binary)
{
    std::vector<std::string> entries;
    const std::string dynamic = RunTool({"readelf", "-d", binary}).out;
    for (const std::vector<std::string>& found : PNTest::Pattern(R"(Library r(?:un)?path: \[([^\]]*)\])").FindAll(dynamic)) {
        std::string list = found[1];
        size_t start = 0;
        while (true) {
            const size_t colon = list.find(':', start);
            entries.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    return entries;
}

// The programs with the window object the program opens, then the
// project's libraries of a layout.
constexpr size_t kProgramBinaries = 3;
std::vector<std::string> LayoutBinaries(const std::string& programFolder, const std::string& libraryFolder)
{
    std::vector<std::string> binaries{programFolder + "/Peltrane", programFolder + "/PeltraneProbe",
                                      programFolder + "/libPeltraneWindow.so"};
    for (const std::string& name : PNTest::FolderEntries(libraryFolder))
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && name != "libPeltraneWindow.so")
            binaries.push_back(libraryFolder + "/" + name);
    return binaries;
}

// A sanitizer's symbolizer reads the debug information of every object
// loaded, under the names the loader lists: the kernel's shared object has
// only a name, which it tries as a file. It symbolizes reports it then
// leaves out by suppression, so a clean run of a sanitizer build does it
// too; no library comes from that name.
bool SanitizerSymbolizing(const std::string& name)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return name == "linux-vdso.so.1";
#else
    (void)name;
    return false;
#endif
}

// An empty or relative run path entry makes the loader look in the working
// folder, where anyone's file of a library's name would be loaded. Neither
// the build folder's binaries nor the installed ones have one (the programs
// need no run path at all: they link no library of ours, and the loader would
// search a run path's folders for each of the system's libraries first), and
// a start from a folder of no concern opens no library by a relative name (strace).
TEST(ProgramInstall, NoRunPathSearchesTheWorkingFolder)
{
    for (const char* tool : {"cmake", "readelf", "Xvfb"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string stage = scratch / "stage";
    ASSERT_EQ(0, PNTest::RunToolWith({"env", "DESTDIR=" + stage, "cmake", "--install", PN_BINARY_DIR, "--prefix", "/usr"},
                                     PNTest::OutputTo(scratch / "install.log"))
                     .exitCode)
        << PNTest::ReadFile(scratch / "install.log");
    const std::string installed = stage + "/usr/lib/peltrane";
    struct Case {
        const char* name;
        std::string programFolder;
        std::string libraryFolder;
        size_t libraries; // at least
    };
    const Case cases[] = {
        {"the build folder", PN_BINARY_DIR, PN_BINARY_DIR "/lib", 10},
        {"the installed layout", installed, installed, 0},
    };
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    const std::string elsewhere = scratch / "elsewhere";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", elsewhere}), "");
    const std::string script = scratch / "empty.scm";
    PNTest::WriteFile(script, "(display \"done\")\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> binaries = LayoutBinaries(c.programFolder, c.libraryFolder);
        EXPECT_GE(binaries.size(), kProgramBinaries + c.libraries);
        for (size_t i = 0; i < binaries.size(); ++i) {
            const std::string& binary = binaries[i];
            const std::vector<std::string> entries = RunPathEntries(binary);
            // The programs and the window object first (LayoutBinaries), then our libraries.
            if (i < kProgramBinaries) {
                EXPECT_TRUE(entries.empty()) << binary << " has a run path";
            } else {
                EXPECT_FALSE(entries.empty()) << binary << " has no run path";
            }
            for (const std::string& entry : entries)
                EXPECT_TRUE(entry.rfind('/', 0) == 0 || entry.rfind("$ORIGIN", 0) == 0)
                    << binary << " has the run path entry \"" << entry << "\"";
        }
        if (!PNTest::HaveTool("strace"))
            continue;
        const std::string trace = scratch / "trace.txt";
        PNTest::ToolOptions options = PNTest::OutputTo(scratch / "traced.log");
        options.folder = elsewhere;
        std::vector<std::string> traced = PNTest::TracedBy({"-f", "-qq", "-e", "trace=open,openat", "-o", trace});
        traced.insert(traced.end(), {c.programFolder + "/Peltrane", "--script", script});
        EXPECT_EQ(0, PNTest::RunToolWith(traced, options).exitCode)
            << PNTest::ReadFile(scratch / "traced.log");
        const std::vector<std::vector<std::string>> relative =
            PNTest::Pattern(R"re(open(?:at)?\((?:AT_FDCWD, )?"([^/"][^"]*)")re").FindAll(PNTest::ReadFile(trace));
        std::string names;
        for (const std::vector<std::string>& found : relative)
            if (!SanitizerSymbolizing(found[1]))
                names += " " + found[1];
        EXPECT_TRUE(names.empty()) << "opened by a relative name:" << names;
    }
}

} // namespace
