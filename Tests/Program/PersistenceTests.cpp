// What the real program keeps from one run to the next, in per-user folders
// that start empty: the recent-file list (so the last document reopens), the
// document window's place and size, and the voice speech is inserted with by
// default, which follows the user's language. Paths are the file system's
// bytes: a file in a folder whose name is decomposed opens as named.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::WaitUntil;

// "café" with the accent as a combining mark (NFD), and as one code point (NFC).
const std::string kDecomposedCafe = "cafe\xCC\x81";
const std::string kComposedCafe = "caf\xC3\xA9";

bool HaveSessionTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "sox"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

std::string MakeTone(const std::string& path)
{
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", path, "synth", "1", "sine", "440"}), "");
    return path;
}

// Quits through File › Quit (Ctrl+Q) with nothing to save: the program ends
// by itself, writing its preferences.
::testing::AssertionResult QuitsCleanly(ProgramSession& session, const std::string& window)
{
    ProgramSession::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = session.WaitForExit();
    if (!exit)
        return ::testing::AssertionFailure() << "still running\n" << session.Log();
    if (*exit != 0)
        return ::testing::AssertionFailure() << "exit " << *exit << "\n" << session.Log();
    return ::testing::AssertionSuccess();
}

// The place of a preference among the fields the Preferences dialog shows
// (0 for the first), asked of the real program's scripts; -1 when absent.
int PreferenceFieldIndex(const PNTest::ScratchFolder& scratch, const std::string& key)
{
    const std::string answer = scratch / "fields.txt";
    const std::string script = scratch / "fields.scm";
    PNTest::WriteFile(script, "(call-with-output-file \"" + answer +
                                  "\"\n"
                                  "  (lambda (port)\n"
                                  "    (for-each (lambda (field) (display (car field) port) (newline port))\n"
                                  "              (shown-preference-fields))))\n");
    RunTool({PN_BINARY_DIR "/Peltrane", "--script", script});
    const std::vector<std::string> fields = PNTest::TextLines(PNTest::ReadFile(answer));
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key)
            return int(i);
    return -1;
}

// The file sits in a folder named in decomposed form and has a composed name
// itself, as files copied from another system do: neither form of the whole
// path names it, only the bytes as given.
TEST(ProgramPersistence, TheLastDocumentReopensFromTheRecentFilesAsTheFileSystemNamesIt)
{
    if (!HaveSessionTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string folder = scratch / kDecomposedCafe;
    ASSERT_EQ(MakeFixture({"mkdir", folder}), "");
    const std::string tone = MakeTone(folder + "/" + kComposedCafe + ".wav");
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    const int reopenField = PreferenceFieldIndex(scratch, "should-open-last-document");

    // First run: the file from the command line.
    session.Start({tone});
    std::string window = session.WaitForWindow("\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "1-opened")) << session.Log();
    EXPECT_EQ(std::string::npos, session.Log().find("File does not exist")) << session.Log();
    ASSERT_TRUE(QuitsCleanly(session, window));
    // The preferences keep the path byte for byte.
    const std::string prefs = RunTool({"grep", "-rl", "--", tone, scratch / "config", scratch / "data"}).out;
    EXPECT_FALSE(prefs.empty()) << "the path is kept in the per-user folders";

    // Second run: a new untitled document; File › Open Recent offers the
    // file, and its first entry opens it.
    session.Start({});
    window = session.WaitForWindow("^Untitled");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.Menu(window, {"Down", "Down", "Down", "Right"})) << session.Log();
    session.Screenshot("2-open-recent");
    // The submenu is up and holds the keyboard.
    PNTest::RunToolQuietly({"xdotool", "key", "Return"});
    std::string recent = session.WaitForWindow("\\.wav");
    ASSERT_FALSE(recent.empty()) << "Open Recent opened nothing\n" << session.Log();
    EXPECT_TRUE(session.WaitUntilDrawn(recent, "2-opened-recent")) << session.Log();
    EXPECT_EQ(std::string::npos, session.Log().find("File does not exist")) << session.Log();

    // Edit › Preferences (Ctrl+,): the first field has the focus; Tab moves
    // down to "Reopen the last document at launch", Space ticks it, Return
    // is OK. Where that field sits is asked of the scripts that build the
    // dialog.
    ASSERT_GE(reopenField, 0) << "the dialog has no field to reopen the last document";
    ProgramSession::Keys(recent, {"ctrl+comma"});
    const std::string preferences = session.WaitForWindow("^Preferences$");
    ASSERT_FALSE(preferences.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilTakesInput(preferences)) << session.Log();
    std::vector<std::string> keys(size_t(reopenField), "Tab");
    keys.push_back("space");
    ProgramSession::Keys(preferences, keys);
    session.Screenshot("2-preferences");
    ProgramSession::Keys(preferences, {"Return"});
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Preferences$").empty(); }));
    ASSERT_TRUE(QuitsCleanly(session, recent));

    // Third run: the last document opens by itself.
    session.Start({});
    window = session.WaitForWindow("\\.wav");
    ASSERT_FALSE(window.empty()) << "the last document did not reopen\n" << session.Log();
    EXPECT_NE(std::string::npos, session.WindowName(window).find(kComposedCafe + ".wav")) << session.WindowName(window);
    EXPECT_TRUE(session.WaitUntilDrawn(window, "3-reopened")) << session.Log();
    EXPECT_EQ(std::string::npos, session.Log().find("File does not exist")) << session.Log();
    ASSERT_TRUE(QuitsCleanly(session, window));
}

// Sets preferences the way a run keeps them, through the real program's scripts.
void SetPreferences(const PNTest::ScratchFolder& scratch, const std::string& settings)
{
    const std::string script = scratch / "set-prefs.scm";
    PNTest::WriteFile(script, "(load-prefs (preferences-file))\n" + settings +
                                  "\n(make-folders (dirname (preferences-file)))\n(save-prefs (preferences-file))\n");
    RunTool({PN_BINARY_DIR "/Peltrane", "--script", script});
}

// A document opened by a relative name is kept by its path from the root:
// the next run, started in another folder that holds a file of the same
// name, reopens the first one. A relative entry an older run kept names a
// file of a folder nobody knows any more: it opens nothing, whatever the
// folder the run starts in holds.
TEST(ProgramPersistence, TheLastDocumentOpenedByARelativeNameReopensFromAnotherFolder)
{
    if (!HaveSessionTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg and sox are needed";
    }
    struct Case {
        const char* name;
        bool firstRunOpensIt; // else the recent list holds only the relative name
        const char* expectedWindow;
    };
    const Case cases[] = {
        {"opened by a run in the first folder", true, "^take\\.wav"},
        {"a relative entry an older run kept", false, "^Untitled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        for (const char* folder : {"first", "second"})
            ASSERT_EQ(MakeFixture({"mkdir", scratch / folder}), "");
        // A second of mono in the first folder, three of stereo in the second.
        const std::string first = scratch / "first/take.wav", second = scratch / "second/take.wav";
        ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "22050", "-c", "1", first, "synth", "1", "sine", "440"}), "");
        ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "22050", "-c", "2", second, "synth", "3", "sine", "220"}), "");
        ProgramSession session(scratch.Path(), {"relative-recent"});
        ASSERT_TRUE(session.HasDisplay());

        if (c.firstRunOpensIt) {
            session.Start({"take.wav"}, {}, scratch / "first");
            const std::string window = session.WaitForWindow("^take\\.wav");
            ASSERT_FALSE(window.empty()) << session.Log();
            ASSERT_TRUE(QuitsCleanly(session, window));
            SetPreferences(scratch, "(set-pref 'should-open-last-document #t)");
        } else {
            SetPreferences(scratch, "(set-pref 'should-open-last-document #t)\n(set-pref 'recent-files '(\"take.wav\"))");
        }
        const std::string kept = RunTool({"grep", "-rh", "take.wav", scratch / "config", scratch / "data"}).out;
        if (c.firstRunOpensIt) {
            EXPECT_NE(std::string::npos, kept.find("\"" + first + "\"")) << "kept from the root:\n" << kept;
        }

        session.Start({}, {}, scratch / "second");
        const std::string window = session.WaitForWindow(c.expectedWindow);
        ASSERT_FALSE(window.empty()) << session.Log();
        EXPECT_TRUE(session.FindWindow(c.firstRunOpensIt ? "^Untitled" : "^take").empty()) << session.Log();
        if (c.firstRunOpensIt) {
            // The document opened is the first folder's file, never the second's.
            EXPECT_NE(std::string::npos, session.Log().find(first)) << session.Log();
            EXPECT_EQ(std::string::npos, session.Log().find(second)) << session.Log();
        }
        ASSERT_TRUE(QuitsCleanly(session, window));
        const std::string after = RunTool({"grep", "-rh", "take.wav", scratch / "config", scratch / "data"}).out;
        EXPECT_EQ(std::string::npos, after.find("\"take.wav\"")) << "a relative entry stays:\n" << after;
    }
}

// The window is moved and resized, then closed with the close button; the
// next run opens its document window in that place at that size.
TEST(ProgramPersistence, ADocumentWindowOpensWhereTheLastWasLeft)
{
    if (!HaveSessionTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = MakeTone(scratch / "tone.wav");
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    session.Start({tone});
    std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    const ProgramSession::Geometry first = ProgramSession::GeometryOf(window);
    const ProgramSession::Geometry wanted{130, 90, 720, 470};
    ASSERT_FALSE(first.x == wanted.x && first.width == wanted.width) << "the first window is already there";
    PNTest::RunToolQuietly({"xdotool", "windowsize", "--sync", window, std::to_string(wanted.width),
                            std::to_string(wanted.height)});
    PNTest::RunToolQuietly({"xdotool", "windowmove", "--sync", window, std::to_string(wanted.x),
                            std::to_string(wanted.y)});
    ASSERT_TRUE(WaitUntil([&] {
        const auto g = ProgramSession::GeometryOf(window);
        return g.x == wanted.x && g.y == wanted.y && g.width == wanted.width && g.height == wanted.height;
    }));
    ASSERT_TRUE(session.WaitUntilDrawn(window, "1-moved"));
    // The close button: the last window closed ends the program.
    ASSERT_TRUE(ProgramSession::RequestClose(window));
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit) << session.Log();

    session.Start({tone});
    window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "2-reopened"));
    const ProgramSession::Geometry again = ProgramSession::GeometryOf(window);
    EXPECT_EQ(wanted.x, again.x);
    EXPECT_EQ(wanted.y, again.y);
    EXPECT_EQ(wanted.width, again.width);
    EXPECT_EQ(wanted.height, again.height);
    ASSERT_TRUE(QuitsCleanly(session, window));
}

// The voice the Insert Speech dialog starts with, as the program's scripts
// offer it, for the language the user's locale names; --script runs in the
// real program with the scripts loaded.
TEST(ProgramPersistence, InsertedSpeechStartsWithTheVoiceOfTheUsersLanguage)
{
    if (!PNTest::HaveTool("espeak-ng")) {
        GTEST_SKIP() << "espeak-ng is needed";
    }
    struct Case {
        const char* lang;
        const char* voice;
    } const cases[] = {
        {"de_DE.UTF-8", "German"},
        {"fr_FR.UTF-8", "French_(France)"},
        {"en_US.UTF-8", "English_(America)"},
        {"C.UTF-8", "English_(Great_Britain)"},
        {"pt_BR", "Portuguese_(Brazil)"},
    };
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    const std::string answer = scratch / "voice.txt";
    const std::string script = scratch / "voice.scm";
    PNTest::WriteFile(script, "(call-with-output-file \"" + answer +
                                  "\"\n"
                                  "  (lambda (port)\n"
                                  "    (let ((field (assq 'voice (insert-speech-fields))))\n"
                                  "      (display (if field (symbol->string (cadddr field)) \"none\") port))))\n");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // What espeak-ng itself calls the voice (its list writes spaces as "_").
        const std::string listed = RunTool({"espeak-ng", "--voices"}).out;
        ASSERT_NE(std::string::npos, listed.find(std::string(" ") + c.voice + " ")) << listed;
        std::string name = c.voice;
        for (char& ch : name)
            if (ch == '_')
                ch = ' ';
        setenv("LANG", c.lang, 1);
        RunTool({"rm", "-f", answer});
        EXPECT_EQ(0, RunTool({PN_BINARY_DIR "/Peltrane", "--script", script}).exitCode);
        EXPECT_EQ(name, PNTest::ReadFile(answer));
    }
    unsetenv("LANG");
}

} // namespace
