// The real program restarting itself: the new process becomes the instance
// that takes later starts' arguments (the old one stops listening before it
// starts the new one, which would otherwise hand its empty list over to the
// leaving instance and end).

#include "Support/RunTool.h"
#include "Win/support/ProgramFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace PNTest;

// The program's scripts, with a launch that restarts once (a marker file
// remembers it), says so, and lingers while the new process starts.
void WriteScripts(const std::string& folder, const std::string& marker)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PN_SOURCE_DIR) + "/scm")) {
        if (entry.path().extension() != ".scm")
            continue;
        std::ifstream in(entry.path());
        std::ofstream(folder + "/" + entry.path().filename().string()) << in.rdbuf();
    }
    // The new process starts without arguments, so without "--console": the
    // launch leaves the session folder (and the output archive in it) out, and
    // both processes keep writing to the test's pipe.
    std::ofstream(folder + "/launch.scm", std::ios::app) << R"(
(define (on-launch) #t)
(define (should-open-untitled-document)
  (if (file-exists? ")" << marker << R"(")
      (begin
        (format (current-error-port) "restarted instance ~a ready~%" (getpid))
        (force-output (current-error-port)))
      (begin
        (close-port (open-output-file ")" << marker << R"("))
        (format (current-error-port) "restarting~%")
        (force-output (current-error-port))
        ((@ (corvel-primitive) restart-application))
        ;; Still here while the new process looks for a running instance.
        (sleep 4)))
  #f)
)";
}

// Ends every process still running the program at `path` (the test's own
// link to it), whatever the test saw.
struct EndInstances {
    std::string path;
    ~EndInstances()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (!error && exe == path)
                kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
    }
};

TEST(Restart, TheNewProcessTakesTheNextStartsArguments)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    // The program finds its scripts and its window object beside itself:
    // links to the built ones in a folder of its own (copies across file
    // systems), with the build's libraries in lib/ below it, where the built
    // program looks.
    const std::string folder = home / "program";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    const std::string program = folder + "/Peltrane";
    const std::string built = std::filesystem::path(PN_PELTRANE).parent_path().string();
    for (const std::string name : {"Peltrane", "libPeltraneWindow.so"}) {
        const std::string from = built + "/" + name, to = folder + "/" + name;
        if (link(from.c_str(), to.c_str()) != 0) {
            ASSERT_EQ(MakeFixture({"cp", from, to}), "");
        }
    }
    const std::string libraries = std::filesystem::path(PN_PELTRANE).parent_path().string() + "/lib";
    ASSERT_EQ(symlink(libraries.c_str(), (folder + "/lib").c_str()), 0);
    WriteScripts(folder + "/scm", home / "restarted");
    const EndInstances endInstances{program};
    const std::string file = home / "take.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", file, "synth", "0.2", "sine", "440"}), "");

    auto env = home.Env();
    ProgramChild first = StartProgram({program}, env);
    // The new process writes to the same output as the one it replaces.
    ASSERT_TRUE(WaitForErrText(first, "restarting", 90)) << first.err;
    ASSERT_TRUE(WaitForErrText(first, "ready", 90)) << first.err;
    const size_t at = first.err.find("restarted instance ");
    ASSERT_NE(at, std::string::npos);
    const int restarted = std::stoi(first.err.substr(at + 19));
    EXPECT_NE(restarted, first.pid);

    const ProgramResult next = RunProgram({program, file}, env, 60);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(WaitForErrText(first, "arguments received: [" + program + "] [" + file + "]", 60)) << first.err;
    kill(restarted, SIGTERM);
    const ProgramResult ended = FinishProgram(first, 60);
    EXPECT_EQ(ended.exitCode, 0) << "the first process left its main loop";
}

} // namespace
