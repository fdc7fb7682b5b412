// The window of the real program at rest with a document open, with empty
// per-user folders: once the sound is read and drawn, none of the program's
// threads keeps waking up (the kernel counts each time a thread gives up the
// processor, /proc/<pid>/task/*/status), and the window still takes an edit
// at once when the user makes one. A long processing is followed by a
// collection of the interpreter's garbage while the program is idle, which
// the user's first edit would otherwise pay.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the folder's test files are compiled together.
namespace PNIdleWindow {

using PNTest::EditsDriver;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::ScratchFolder;
using PNTest::WaitUntil;

// Each thread's count of the times it went to sleep.
std::map<std::string, int64_t> Sleeps(const std::string& pid)
{
    std::map<std::string, int64_t> sleeps;
    for (const std::string& task : PNTest::FolderEntries("/proc/" + pid + "/task")) {
        std::ifstream status("/proc/" + pid + "/task/" + task + "/status");
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:") {
                status >> sleeps[task];
                break;
            }
            status.ignore(1 << 16, '\n');
        }
    }
    return sleeps;
}

// The wake-ups of the process's threads over `seconds`: a thread that
// lived through them counts what it added, one that came meanwhile all of
// its own. This is a count over a span, not a timing.
int64_t WakeUps(const std::string& pid, int seconds)
{
    const auto before = Sleeps(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int64_t wakes = 0;
    for (const auto& [task, count] : Sleeps(pid)) {
        const auto was = before.find(task);
        wakes += count - (was == before.end() ? 0 : was->second);
    }
    return wakes;
}

bool Modified(const std::string& window)
{
    return ProgramSession::WindowName(window).find('*') != std::string::npos;
}

TEST(ProgramIdleWindow, AWindowAtRestWithADocumentWakesNobodyAndStillTakesAnEdit)
{
    for (const char* tool : {"Xvfb", "xdotool", "sox"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << "Xvfb, xdotool and sox are needed";
        }
    // A pump timer at its slowest ticks 10 times a second: 30 in the span.
    constexpr int kSeconds = 3, kMostWakeUps = 6;
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> format; // sox's options for the file
        std::vector<std::string> sound;  // and its effects
        const char* selection;           // of every channel
        bool collects;                   // a long processing: collected after it
    } const cases[] = {
        {"a short mono tone", "tone.wav", {"-r", "22050", "-c", "1"}, {"synth", "2", "sine", "440", "gain", "-12"},
         "'(((0 . 1000)))", false},
        {"ten minutes of 24-bit stereo", "ten.wav", {"-r", "48000", "-c", "2", "-b", "24"},
         {"synth", "600", "pinknoise", "gain", "-6"}, "'(((0 . 1000)) ((0 . 1000)))", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        const std::string document = scratch / c.file;
        std::vector<std::string> make{"sox", "-n"};
        make.insert(make.end(), c.format.begin(), c.format.end());
        make.push_back(document);
        make.insert(make.end(), c.sound.begin(), c.sound.end());
        ASSERT_EQ(0, RunTool(make).exitCode) << document;

        ProgramSession session(scratch.Path(), {"idle-window"});
        ASSERT_TRUE(session.HasDisplay());
        EditsDriver driver(scratch / "driver");
        const std::string window = session.OpenWithDriver(document, std::string("^") + c.file, &driver);
        ASSERT_FALSE(window.empty());
        const std::string pid = driver.Ask("(getpid)").value_or("");
        ASSERT_FALSE(pid.empty());
        ASSERT_TRUE(driver.Ask(std::string("(set-selection (car (documents)) (deserialize-selection ") + c.selection +
                               "))"));
        // The driver's own look for the next request wakes the program too.
        ASSERT_TRUE(driver.Ask("(edits-test-stop)"));

        // At rest once the reading, drawing and the pump's fast spell are
        // over: a span that counts no more than a few wake-ups. The thread
        // sanitizer's runtime has a thread of its own in the program that
        // wakes ten times a second, which no count can tell from ours.
#if defined(__SANITIZE_THREAD__)
        std::cout << "the wake-ups are not counted: the thread sanitizer's own thread wakes ten times a second\n";
#else
        int64_t last = -1;
        EXPECT_TRUE(WaitUntil([&] { return (last = WakeUps(pid, kSeconds)) <= kMostWakeUps; }))
            << last << " wake-ups in " << kSeconds << " s at rest\n"
            << session.Log();
#endif
        if (c.collects) {
            EXPECT_NE(session.Log().find("Collected the interpreter's garbage after heavy work"), std::string::npos)
                << session.Log();
        }

        ProgramSession::Keys(window, {"ctrl+x"});
        EXPECT_TRUE(WaitUntil([&] { return Modified(window); }, std::chrono::seconds(30))) << session.Log();
        EXPECT_TRUE(session.Running());
    }
}

} // namespace PNIdleWindow
