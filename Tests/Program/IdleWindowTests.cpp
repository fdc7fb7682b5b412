// The window of the real program at rest with a document open, with empty
// per-user folders: once the sound is read and drawn, none of the program's
// threads keeps waking up (the kernel counts each time a thread gives up the
// processor, /proc/<pid>/task/*/status), and the window still takes an edit
// at once when the user makes one. A long processing is followed by a
// collection of the interpreter's garbage while the program is idle, which
// the user's first edit would otherwise pay: it comes before what a script
// posts for the reading's end, and waits while the document plays (to a JACK
// dummy server of the test's own) until it stops.

#include "AudioHardware/support/AudioTestEnv.h"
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

TEST(ProgramIdleWindow, TheCollectionAfterALongReadingComesBeforeTheNextCallAndWaitsForPlaybackToStop)
{
    for (const char* tool : {"Xvfb", "xdotool", "sox", "jackd"})
        if (!PNTest::HaveTool(tool))
            GTEST_SKIP() << "Xvfb, xdotool, sox and jackd are needed";
    const std::string collected = "Collected the interpreter's garbage after heavy work";
    const std::string marker = "The first call after the reading, playing: ";
    struct Case {
        const char* name;
        bool plays; // started with the open, before the reading ends
    } const cases[] = {{"nothing plays", false}, {"the document plays while it is read", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        // 100 s of 48 kHz: 4,800,000 frames, a long sound.
        const std::string document = scratch / "long.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", document, "synth", "100",
                                       "sine", "440", "gain", "-12"}),
                  "");
        PNTest::JackDummyServer jack(48000, 1024);
        ASSERT_TRUE(jack.Running());
        ProgramSession session(scratch.Path(), {"idle-collection"});
        ASSERT_TRUE(session.HasDisplay());
        EditsDriver driver(scratch / "driver");
        ASSERT_TRUE(session.StartWithDriver({}));
        // What a script posts once the long document's sound is processed,
        // as the scripts hear of it.
        ASSERT_TRUE(driver.Ask("(define (test-long-document)"
                               "  (find (lambda (n) (> (sound-effect-max-frame-count (current-effect n)) 4000000))"
                               "        (documents)))"))
            << session.Log();
        ASSERT_TRUE(driver.Ask("(let ((finished finished-processing))"
                               "  (set! finished-processing"
                               "    (lambda (number) (finished number)"
                               "      (when (and (eqv? number (test-long-document))"
                               "                 (sound-effect-tree-processed (current-effect number)))"
                               "        (delayed-call (lambda () (log-message (format #f \"" +
                               marker + "~a\" (is-playing number)) \"test\" 0 #:info)))))))"))
            << session.Log();
        // In one call on the main thread: playback starts before the
        // reading can end.
        ASSERT_EQ("#t", driver.Ask(std::string("(begin (open-document \"") + document + "\")" +
                                   (c.plays ? " (start-playing (test-long-document) #f)" : "") + " #t)"))
            << session.Log();
        std::string log;
        ASSERT_TRUE(WaitUntil([&] { return (log = session.Log()).find(marker) != std::string::npos; }))
            << session.Log();
        const size_t markerAt = log.find(marker);
        EXPECT_EQ(c.plays ? "#t" : "#f", log.substr(markerAt + marker.size(), 2)) << log;
        const size_t collectedAt = log.find(collected);
        if (c.plays) {
            EXPECT_EQ(std::string::npos, collectedAt) << "no collection while the document plays\n" << log;
            EXPECT_EQ("#t", driver.Ask("(is-playing (test-long-document))").value_or("")) << session.Log();
            EXPECT_EQ(std::string::npos, session.Log().find(collected)) << session.Log();
            ASSERT_TRUE(driver.Ask("(stop-playing (test-long-document))")) << session.Log();
            EXPECT_TRUE(WaitUntil([&] { return session.Log().find(collected) != std::string::npos; }))
                << "the collection once playback stopped\n" << session.Log();
        } else {
            EXPECT_LT(collectedAt, markerAt) << "the collection before the call posted after the reading\n" << log;
        }
        ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
        EXPECT_TRUE(session.Running()) << session.Log();
        session.Kill();
    }
}

} // namespace PNIdleWindow
