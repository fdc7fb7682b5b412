// The real program under an X server and a window manager of the test's
// own, with empty per-user folders, driven by xdotool as a person would:
// quitting while an export is written, inserting and mixing in files of
// another rate and channel count (at a marker's position and at the cursor
// too), appending files of other shapes opened together, exporting
// Ogg Vorbis at the quality the settings dialog gives, and the export
// panel's format button and file names. What was written is checked with
// sox, soxi, ffprobe and oggenc.

#include "Program/support/ProgramSession.h"
#include "Support/RunTool.h"
#include "Support/ScreenGrab.h"
#include "Support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// A namespace of its own: the folder's test files are compiled together.
namespace PNExportInsertWalk {

using namespace std::chrono_literals;
using PNTest::MakeFixture;
using PNTest::Occurrences;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::Trimmed;

constexpr auto kPatience = 90s;

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kPatience)
{
    return PNTest::WaitUntil(condition, limit);
}

bool Exists(const std::string& path) { return RunToolQuietly({"test", "-e", path}).exitCode == 0; }

std::string Md5Of(const std::string& path)
{
    const std::string out = RunTool({"md5sum", path}).out;
    return out.substr(0, out.find(' '));
}

std::string SoxiOf(const std::string& option, const std::string& path)
{
    return Trimmed(RunTool({"soxi", option, path}).out);
}

std::string ProbeStream(const std::string& path, const std::string& key)
{
    return Trimmed(RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + key, "-of",
                            "default=noprint_wrappers=1:nokey=1", path})
                       .out);
}

// The chapters' start times in seconds, as ffprobe reads them.
std::vector<double> ChapterStarts(const std::string& path)
{
    std::vector<double> starts;
    for (const std::string& line : PNTest::TextLines(RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of",
                                                          "csv=p=0", "-show_entries", "chapter=start_time", path})
                                                     .out))
        starts.push_back(std::atof(line.c_str()));
    return starts;
}

// Interleaved 16-bit samples as sox decodes the file.
std::vector<int16_t> Samples16(const std::string& path)
{
    const std::string bytes = RunTool({"sox", "-D", path, "-t", "s16", "-L", "-"}).out;
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    return samples;
}

int LargestDifference(const std::vector<int16_t>& a, size_t aFrom, const std::vector<int16_t>& b, size_t bFrom,
                      size_t count)
{
    int largest = 0;
    for (size_t i = 0; i < count && aFrom + i < a.size() && bFrom + i < b.size(); ++i)
        largest = std::max(largest, std::abs(int(a[aFrom + i]) - int(b[bFrom + i])));
    return largest;
}

bool ToolsPresent()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "ffmpeg", "ffprobe", "sox", "soxi", "md5sum", "metaflac",
                             "oggenc", "xwininfo", "xprop"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// The program with its own X server, window manager, per-user folders and
// log, and the edits driver (program/edits_driver.scm) loaded into it, so
// that a test can ask the scripts what no window shows.
// The Export chooser's name field: its text chosen and typed over, and what
// the chooser completed the typed name to dropped before Return.
const PNTest::ProgramSession::LocationKeys kSaveName{{"ctrl+a"}, {"Delete", "Return"}};

class Desk : public PNTest::ProgramSession {
public:
    explicit Desk(const PNTest::ScratchFolder& scratch)
        : ProgramSession(scratch.Path(), {"export-insert", true}), driver_(scratch / "driver")
    {
    }

    // Starts the program on `document` with the driver; answers its question
    // before it loads the driver, and waits for the document's window and
    // its sound to be read whole. The window, or empty.
    std::string Open(const std::string& document, const std::string& titlePattern)
    {
        return OpenWithDriver(document, titlePattern, &driver_, kPatience);
    }

    std::optional<int> WaitForExit() { return ProgramSession::WaitForExit(kPatience); }

    // The newest of the windows whose title matches.
    static std::string FindWindow(const std::string& pattern)
    {
        const std::vector<std::string> ids =
            PNTest::TextLines(RunToolQuietly({"xdotool", "search", "--onlyvisible", "--name", pattern}).out);
        return ids.empty() ? std::string() : ids.back();
    }
    static std::string WaitForWindow(const std::string& pattern)
    {
        std::string id;
        WaitFor([&] { return !(id = FindWindow(pattern)).empty(); });
        return id;
    }
    static bool WaitForNoWindow(const std::string& pattern)
    {
        return WaitFor([&] { return FindWindow(pattern).empty(); });
    }
    static std::string TitleOf(const std::string& window) { return Trimmed(WindowName(window)); }

    // Raised as well as focused: the window manager has its say.
    static void Keys(const std::string& window, const std::vector<std::string>& keys)
    {
        ProgramSession::Keys(window, keys, 80, true);
    }
    using Box = Geometry;
    // Where the window is on the screen: xwininfo's absolute corner, which
    // counts the window manager's frame as xdotool's geometry does not.
    static Box BoxOf(const std::string& window) { return ClientGeometry(window); }
    // The pixels of the extension in the panel's Name field, right of the
    // base name (which the panel shows selected): they change once the panel
    // has taken a format chosen in its menu.
    static std::vector<uint8_t> NameExtension(const std::string& panel)
    {
        const Box b = BoxOf(panel);
        return PNTest::GrabScreen(b.x + 100, b.y + 15, 60, 20);
    }
    static bool WaitForNewExtension(const std::string& panel, const std::vector<uint8_t>& before)
    {
        return WaitFor([&] {
            const std::vector<uint8_t> now = NameExtension(panel);
            return !now.empty() && now != before;
        });
    }

    // The driver's answer to `expression`, evaluated among the scripts.
    void Send(const std::string& expression) { driver_.Send(expression); }
    std::optional<std::string> Answer() const { return driver_.Answer(kPatience); }
    std::optional<std::string> Ask(const std::string& expression)
    {
        Send(expression);
        return Answer();
    }

    // The driver's answer, or none once the program has ended without giving one.
    std::optional<std::string> AskWhileRunning(const std::string& expression)
    {
        Send(expression);
        std::optional<std::string> answer;
        WaitFor([&] { return (answer = driver_.Answer(0s)).has_value() || !Running(); });
        return answer ? answer : driver_.Answer(0s);
    }

    // How far the export that the first document's status bar shows has got
    // ("Exporting 12%, 1:20 left   Position …"), in percent, or -1 when it
    // shows none; `text` is what it shows.
    int ExportPercent(std::string* text)
    {
        static const std::regex progress(R"(^Exporting (\d+)%, (\d+:)?\d+:\d\d left   Position .*)");
        *text = AskWhileRunning("(status-bar-text (car (documents)))").value_or("");
        std::smatch match;
        return std::regex_match(*text, match, progress) ? std::atoi(match[1].str().c_str()) : -1;
    }

    // Waits until the status bar shows the export no more, however long a
    // slow build on a loaded machine takes to write it, as long as it goes
    // on: each wait is for the next percent. False once it stands still for
    // the patience, or goes back. A program that was leaving may end as soon
    // as the export has, its driver still looking.
    bool WaitOutTheExport(std::string* text)
    {
        return WaitWhileRising([&] { return ExportPercent(text); });
    }

    // The same for any job whose percentage `percent` reads, -1 once it
    // shows none.
    static bool WaitWhileRising(const std::function<int()>& percent)
    {
        for (int shown = percent(); shown >= 0;) {
            int now = shown;
            if (!WaitFor([&] { return (now = percent()) != shown; }) || (now >= 0 && now < shown))
                return false;
            shown = now;
        }
        return true;
    }

    bool ChooseEffect(const std::string& window, const std::string& label)
    {
        return PNTest::ChooseEffect(*this, driver_, window, label, kPatience);
    }
    static bool ChooseFile(const std::string& path) { return PNTest::ChooseFile(path, kPatience); }

private:
    PNTest::EditsDriver driver_;
};

std::vector<std::string> TemporaryEntries(const PNTest::ScratchFolder& scratch)
{
    std::vector<std::string> found;
    for (const std::string& name : PNTest::FolderEntries(scratch.Path()))
        if (name.find(".tmp") != std::string::npos || name.find("peltrane-save") != std::string::npos)
            found.push_back(name);
    return found;
}

// Quit, or Close of the only window, while a long export is being written:
// the program waits for it, and the file is there whole (soxi's length,
// ffprobe's duration), with no temporary file left beside it; then the
// window closes and, as it was the last, the program ends.
struct LeaveCase {
    const char* name;
    const char* key;
    const char* format;   // the export panel's
    const char* codec;    // ffprobe's name for it
    const char* settings; // store-format-settings! arguments, or empty
    const char* extension;
    const char* logged;   // how the program says that it waits
};

void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

class LeavingDuringAnExport : public testing::TestWithParam<LeaveCase> {};

TEST_P(LeavingDuringAnExport, WaitsForItToEnd)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    const LeaveCase& c = GetParam();
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string source = scratch / "long.wav";
    const std::string exported = scratch / (std::string("long.") + c.extension);
    // Noise at the best quality: an export of many seconds.
    constexpr int kSeconds = 600;
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", source, "synth",
                                   std::to_string(kSeconds), "pinknoise", "gain", "-12"}),
              "");
    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(source, "^long\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();
    // The format the export panel starts with, and its quality.
    ASSERT_TRUE(desk.Ask(std::string("(set-pref 'export-format \"") + c.format + "\")")) << desk.Log();
    if (*c.settings) {
        ASSERT_TRUE(desk.Ask(std::string("(store-format-settings! ") + c.settings + ")")) << desk.Log();
    }

    Desk::Keys(window, {"ctrl+e"});
    const std::string panel = desk.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << desk.Log();
    ASSERT_TRUE(Desk::TypeLocation(panel, exported, kSaveName, kPatience)) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return desk.Log().find("Exporting with") != std::string::npos; })) << desk.Log();
    Desk::Keys(window, {c.key});
    ASSERT_TRUE(WaitFor([&] { return desk.Log().find(c.logged) != std::string::npos; })) << desk.Log();
    desk.Screenshot("left-while-exporting");
    ASSERT_FALSE(Exists(exported)) << "the export ended before the key was pressed: make the sound longer";
    EXPECT_FALSE(Desk::FindWindow("^long\\.wav").empty()) << "the window went before its export ended";
    // The driver looks on until the export has gone from the status bar,
    // which shows it once it can tell the time left.
    std::string text;
    ASSERT_TRUE(WaitFor([&] { return desk.ExportPercent(&text) >= 0 || Exists(exported); })) << text;
    std::cout << "while leaving: " << text << "\n";
    ASSERT_TRUE(desk.WaitOutTheExport(&text)) << "the export stands still at " << text;
    desk.Send("(edits-test-stop)");

    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
    EXPECT_EQ(TemporaryEntries(scratch), std::vector<std::string>{});
    ASSERT_TRUE(Exists(exported)) << desk.Log();
    EXPECT_EQ(c.codec, ProbeStream(exported, "codec_name"));
    const std::string duration = Trimmed(RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                  "default=noprint_wrappers=1:nokey=1", exported})
                                             .out);
    EXPECT_NEAR(double(kSeconds), std::atof(duration.c_str()), 0.1) << "the export was cut short";
    if (std::string(c.codec) == "vorbis") {
        EXPECT_EQ(std::to_string(long(kSeconds) * 48000), SoxiOf("-s", exported)) << "the export was cut short";
    }
}

const LeaveCase kLeaveCases[] = {
    {"Quit", "ctrl+q", "Ogg Vorbis", "vorbis", "\"Ogg Vorbis\" '(ogg (vbr-quality . 10))", "ogg",
     "Quitting waits for the save of document"},
    {"CloseTheOnlyWindow", "ctrl+w", "MP3", "mp3", "", "mp3", "Closing waits for the save of document"},
};

INSTANTIATE_TEST_SUITE_P(ExportInsertWalk, LeavingDuringAnExport, testing::ValuesIn(kLeaveCases),
                         [](const testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

// A long MP3 export started from the window shows in the status bar how far
// it got and the time left, and goes on showing it while Quit waits for it;
// the file is then there whole (ffprobe's duration).
TEST(ExportInsertWalk, ALongExportShowsItsProgressAndTheTimeLeft)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string source = scratch / "talk.wav";
    const std::string exported = scratch / "talk.mp3";
    constexpr int kSeconds = 20 * 60;
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", source, "synth",
                                   std::to_string(kSeconds), "pinknoise", "gain", "-12"}),
              "");
    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(source, "^talk\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();
    ASSERT_TRUE(desk.Ask("(set-pref 'export-format \"MP3\")")) << desk.Log();

    Desk::Keys(window, {"ctrl+e"});
    const std::string panel = desk.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << desk.Log();
    ASSERT_TRUE(Desk::TypeLocation(panel, exported, kSaveName, kPatience)) << desk.Log();

    // What the status bar shows, as the scripts set it.
    std::string text;
    const auto shownPercent = [&] { return desk.ExportPercent(&text); };
    int first = -1;
    ASSERT_TRUE(WaitFor([&] { return (first = shownPercent()) >= 0; })) << text << "\n" << desk.Log();
    desk.Screenshot("exporting");
    std::cout << "shown: " << text << "\n";
    ASSERT_TRUE(WaitFor([&] { return shownPercent() > first; })) << "the percentage stands still at " << text;
    std::cout << "later: " << text << "\n";

    Desk::Keys(window, {"ctrl+q"});
    ASSERT_TRUE(
        WaitFor([&] { return desk.Log().find("Quitting waits for the save of document") != std::string::npos; }))
        << desk.Log();
    int waiting = -1;
    ASSERT_TRUE(WaitFor([&] { return (waiting = shownPercent()) > first; })) << text;
    ASSERT_FALSE(Exists(exported)) << "the export ended before Quit: make the sound longer";
    desk.Screenshot("quit-waits");
    std::cout << "while Quit waits: " << text << "\n";
    EXPECT_LT(waiting, 100) << text;
    ASSERT_TRUE(desk.WaitOutTheExport(&text)) << "the export stands still at " << text;
    desk.Send("(edits-test-stop)");

    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
    ASSERT_TRUE(Exists(exported)) << desk.Log();
    const std::string duration = Trimmed(RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                  "default=noprint_wrappers=1:nokey=1", exported})
                                             .out);
    EXPECT_NEAR(double(kSeconds), std::atof(duration.c_str()), 0.1) << "the export was cut short";
}

// A long edit made from the Effects menu (Pitch and Speed over five minutes)
// shows in the status bar how far its processing got and the time left, and
// the progress goes once the sound is processed.
TEST(ExportInsertWalk, ALongEditShowsItsProcessingAndTheTimeLeft)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string source = scratch / "lecture.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", source, "synth", "300",
                                   "pinknoise", "gain", "-12"}),
              "");
    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(source, "^lecture\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();
    // The whole sound is the region the edit takes. The menu's entries are
    // counted as they stand when asked, and Repair, just above Pitch and
    // Speed, takes a selection: a selection still on its way would move it.
    Desk::Keys(window, {"ctrl+a"});
    ASSERT_TRUE(WaitFor([&] { return desk.Ask("(effects-have-selection?)") == "#t"; })) << desk.Log();
    ASSERT_TRUE(desk.ChooseEffect(window, "Pitch and Speed…")) << desk.Log();
    const std::string dialog = desk.WaitForWindow("^Pitch and Speed$");
    ASSERT_FALSE(dialog.empty()) << desk.Log();
    // A click in the first field gives the dialog the focus; Return takes
    // the values it offers.
    Desk::SettledGeometry(dialog);
    const Desk::Box b = Desk::BoxOf(dialog);
    Desk::Click(b.x + 250, b.y + 30);
    RunToolQuietly({"xdotool", "key", "--delay", "80", "Return"});
    ASSERT_TRUE(desk.WaitForNoWindow("^Pitch and Speed$")) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return desk.Ask("(undo-names (car (documents)))") == "(Pitch and Speed)"; }))
        << desk.Ask("(undo-names (car (documents)))").value_or("") << desk.Log();

    const std::regex progress(R"(^Processing (\d+)%, (\d+:)?\d+:\d\d left   Position .*)");
    std::string text;
    std::smatch match;
    const auto shownPercent = [&]() -> int {
        text = desk.Ask("(status-bar-text (car (documents)))").value_or("");
        return std::regex_match(text, match, progress) ? std::atoi(match[1].str().c_str()) : -1;
    };
    int first = -1;
    ASSERT_TRUE(WaitFor([&] { return (first = shownPercent()) >= 0; })) << text << "\n" << desk.Log();
    desk.Screenshot("processing");
    std::cout << "shown: " << text << "\n";
    ASSERT_TRUE(WaitFor([&] { return shownPercent() > first; })) << "the percentage stands still at " << text;
    std::cout << "later: " << text << "\n";
    // A sanitized build on a loaded machine takes minutes: as long as the
    // percentage rises.
    ASSERT_TRUE(Desk::WaitWhileRising(shownPercent)) << "the processing stands still at " << text;
    ASSERT_TRUE(WaitFor([&] {
        return desk.Ask("(sound-effect-tree-processed (current-effect (car (documents))))") == "#t";
    })) << desk.Log();
    ASSERT_TRUE(WaitFor([&] {
        text = desk.Ask("(status-bar-text (car (documents)))").value_or("");
        return text.rfind("Position ", 0) == 0;
    })) << "the progress stayed after the processing ended: " << text;
    // A few turns of the main loop let the label be drawn anew.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(desk.Ask("#t"));
    desk.Screenshot("processed");
    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
}

// A stereo file at 22.05 kHz inserted into a mono 44.1 kHz document at a
// marker's position through the Effects menu and the open panel, then saved
// with Ctrl+S: the file went in as sox converts it, and the marker moved
// behind the insertion and is there once (ffprobe's chapters). A file that
// is no sound is said so, and changes nothing.
TEST(ExportInsertWalk, AFileOfAnotherShapeInsertedAtAMarker)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string document = scratch / "song.flac";
    const std::string stereo = scratch / "stereo.wav";
    constexpr long kDocumentFrames = 3 * 44100;
    constexpr long kMarker = 44100; // 1 s
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "1", document, "synth", "3",
                                   "sine", "330", "gain", "-12"}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--set-tag=CHAPTER001=00:00:01.000", "--set-tag=CHAPTER001NAME=Verse",
                                   "--set-tag=CHAPTER002=00:00:02.500", "--set-tag=CHAPTER002NAME=Bridge", document}),
              "");
    ASSERT_EQ((std::vector<double>{1.0, 2.5}), ChapterStarts(document));
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "2", stereo, "synth", "2",
                                   "sine", "500", "sine", "700", "gain", "-12"}),
              "");
    const std::vector<int16_t> before = Samples16(document);

    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(document, "^song\\.flac");
    ASSERT_FALSE(window.empty()) << desk.Log();

    // The cursor at the marker, as a click on it leaves it.
    ASSERT_TRUE(desk.Ask("(set-cursor-position 0 " + std::to_string(kMarker) + ")")) << desk.Log();
    ASSERT_TRUE(desk.ChooseEffect(window, "Insert File…")) << desk.Log();
    ASSERT_TRUE(desk.ChooseFile(stereo)) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') != std::string::npos; })) << desk.Log();
    desk.Screenshot("inserted");
    Desk::Keys(window, {"ctrl+s"});
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') == std::string::npos; })) << desk.Log();

    const std::string convertedStereo = scratch / "stereo-as-sox.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-D", stereo, "-b", "16", convertedStereo, "channels", "1", "rate", "-v", "-s", "44100"}),
              "");
    const std::vector<int16_t> inserted = Samples16(document), insertedBySox = Samples16(convertedStereo);
    EXPECT_EQ("1", SoxiOf("-c", document));
    EXPECT_EQ("44100", SoxiOf("-r", document));
    ASSERT_EQ(size_t(kDocumentFrames) + insertedBySox.size(), inserted.size()) << "not inserted at the document's rate";
    EXPECT_EQ(0, LargestDifference(inserted, 0, before, 0, kMarker)) << "before the insertion";
    EXPECT_GE(2, LargestDifference(inserted, kMarker, insertedBySox, 0, insertedBySox.size())) << "the insertion";
    EXPECT_EQ(0, LargestDifference(inserted, kMarker + insertedBySox.size(), before, kMarker,
                                   size_t(kDocumentFrames - kMarker)))
        << "after the insertion";
    const double shift = double(insertedBySox.size()) / 44100;
    const std::vector<double> chapters = ChapterStarts(document);
    ASSERT_EQ(2u, chapters.size()) << "a marker was duplicated";
    EXPECT_NEAR(1.0 + shift, chapters[0], 0.001);
    EXPECT_NEAR(2.5 + shift, chapters[1], 0.001);

    // A file that is no sound: the program's box names it, alone (no second
    // alert of the scripts' after it), and the document stays.
    const std::string notSound = scratch / "notes.wav";
    PNTest::WriteFile(notSound, "these are words, not samples\n");
    const std::string savedBefore = Md5Of(document);
    ASSERT_TRUE(desk.ChooseEffect(window, "Insert File…")) << desk.Log();
    ASSERT_TRUE(desk.ChooseFile(notSound)) << desk.Log();
    const std::string box = "^The document \"notes\\.wav\" could not be opened\\.$";
    const std::string alert = desk.WaitForWindow(box);
    EXPECT_FALSE(alert.empty()) << desk.Log();
    desk.Screenshot("not-a-sound");
    if (!alert.empty()) {
        Desk::Keys(alert, {"Return"});
        EXPECT_TRUE(desk.WaitForNoWindow(box));
    }
    EXPECT_TRUE(Desk::FindWindow("^Insert File: notes\\.wav$").empty()) << "a second alert";
    EXPECT_EQ(std::string::npos, Desk::TitleOf(window).find('*')) << "the document changed";
    EXPECT_EQ(savedBefore, Md5Of(document));

    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
    Desk::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
}

// A mono 22.05 kHz file mixed into a mono 44.1 kHz document of 3 s through
// the Effects menu and the open panel, with the cursor at the start, inside
// and near the end, then saved with Ctrl+S: it was mixed at the document's
// rate as sox converts it, not at twice its speed, starting at the cursor
// (cut at the document's end), the document alone before and after it, and
// nothing was asserted in the log.
struct MixCase {
    const char* name;
    long cursor; // frames at 44.1 kHz
};

void PrintTo(const MixCase& c, std::ostream* out) { *out << c.name; }

class MixedInAtTheCursor : public testing::TestWithParam<MixCase> {};

TEST_P(MixedInAtTheCursor, AFileOfAnotherRate)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    const MixCase& c = GetParam();
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string document = scratch / "song.wav";
    const std::string mono = scratch / "mono.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "1", document, "synth", "3",
                                   "sine", "330", "gain", "-12"}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "1", mono, "synth", "1", "sine",
                                   "900", "gain", "-12"}),
              "");
    const std::vector<int16_t> original = Samples16(document);

    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(document, "^song\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();

    // The cursor where a click leaves it.
    ASSERT_TRUE(desk.Ask("(set-cursor-position 0 " + std::to_string(c.cursor) + ")")) << desk.Log();
    ASSERT_TRUE(desk.ChooseEffect(window, "Mix In File…")) << desk.Log();
    ASSERT_TRUE(desk.ChooseFile(mono)) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') != std::string::npos; })) << desk.Log();
    Desk::Keys(window, {"ctrl+s"});
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') == std::string::npos; })) << desk.Log();
    const std::string convertedMono = scratch / "mono-as-sox.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", mono, "-b", "16", convertedMono, "rate", "-v", "-s", "44100"}), "");
    const std::vector<int16_t> mixed = Samples16(document), mixedBySox = Samples16(convertedMono);
    ASSERT_EQ(original.size(), mixed.size());
    const size_t at = size_t(c.cursor);
    const size_t span = std::min(mixedBySox.size(), mixed.size() - at);
    EXPECT_EQ(0, LargestDifference(mixed, 0, original, 0, at)) << "before the cursor";
    std::vector<int16_t> added(span);
    for (size_t i = 0; i < span; ++i)
        added[i] = int16_t(int(mixed[at + i]) - int(original[at + i]));
    EXPECT_GE(2, LargestDifference(added, 0, mixedBySox, 0, span)) << "not mixed at the cursor at the document's rate";
    EXPECT_EQ(0, LargestDifference(mixed, at + span + 1, original, at + span + 1, mixed.size()))
        << "after the mixed-in file";
    // sox's own view: the first 10 ms after the cursor carry the 900 Hz tone
    // on top of the 330 Hz one, which alone stays below -12 dBFS.
    const std::string window10ms = scratch / "at-cursor.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", document, window10ms, "trim", std::to_string(c.cursor) + "s", "441s"}),
              "");
    PNTest::ToolOptions statOptions;
    statOptions.errorsToOutput = true; // sox's stat writes to standard error
    const std::string stat = PNTest::RunToolWith({"sox", window10ms, "-n", "stat"}, statOptions).out;
    const size_t amplitude = stat.find("Maximum amplitude:");
    ASSERT_NE(std::string::npos, amplitude) << stat;
    EXPECT_LT(0.3, std::atof(stat.c_str() + amplitude + 18)) << "no mixed-in tone right at the cursor\n" << stat;
    EXPECT_EQ(std::string::npos, desk.Log().find("[FATAL]")) << desk.Log();

    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
    Desk::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
}

// At the start; 1.25 s in; 0.5 s before the end, where the 1 s file is cut.
const MixCase kMixCases[] = {{"AtTheStart", 0}, {"Inside", 55125}, {"RunningPastTheEnd", 110250}};

INSTANTIATE_TEST_SUITE_P(ExportInsertWalk, MixedInAtTheCursor, testing::ValuesIn(kMixCases),
                         [](const testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

// Opens every file of the folder File › Open starts in (that of the
// window's document) together, with Ctrl+A in its list, joined as the
// "multi-file-behavior" preference says. The chooser reads the folder on its
// own time: Ctrl+A is pressed again until the panel shows at least `count`
// rows selected (wide bands of the selection's blue), and only then Return.
bool OpenAllTogether(Desk& desk, const std::string& window, int count)
{
    Desk::Keys(window, {"ctrl+o"});
    const std::string panel = desk.WaitForWindow("^Open$");
    if (panel.empty())
        return false;
    const bool selected = WaitFor([&] {
        Desk::Keys(panel, {"ctrl+a"});
        const Desk::Box b = Desk::BoxOf(panel);
        const std::vector<uint8_t> shot = desk.Screenshot("open-panel");
        int bandLines = 0;
        for (int y = b.y; y < b.y + b.height && y < Desk::kScreenHeight; ++y) {
            int blue = 0;
            for (int x = b.x; x < b.x + b.width && x < Desk::kScreenWidth; ++x)
                blue += Desk::IsBlue(Desk::Pixel(shot, x, y));
            bandLines += blue > b.width / 3;
        }
        // A row of the list is some 20 lines high.
        return bandLines >= 15 * count;
    });
    if (!selected)
        return false;
    Desk::Keys(panel, {"Return"});
    return desk.WaitForNoWindow("^Open$");
}

// A 48 kHz stereo file and a 22.05 kHz mono one opened together and
// appended (with markers too): the joined document is at 48 kHz in stereo,
// as long as both at that rate, the mono file on both channels as sox
// converts it (not 2.18 times too fast on the left alone); with markers, one
// at each file's start (ffprobe's chapters of the saved FLAC). Merged, the
// mono file is the third channel beside the two, at 48 kHz too.
struct AppendCase {
    const char* name;
    const char* behaviour;
    bool markers;
    bool merged;
};

void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

class FilesAppended : public testing::TestWithParam<AppendCase> {};

TEST_P(FilesAppended, AtTheFirstFilesRateInBothChannels)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    const AppendCase& c = GetParam();
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string pieces = scratch / "pieces";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", pieces}), "");
    // Named so that the chooser lists (and the program joins) them in this order.
    const std::string stereo = pieces + "/1-stereo.wav";
    const std::string mono = pieces + "/2-mono.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "2", stereo, "synth", "1",
                                   "sine", "440", "sine", "660", "gain", "-12"}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "1", mono, "synth", "1", "sine",
                                   "900", "gain", "-12"}),
              "");

    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    // The first file open on its own: the open panel starts in its folder.
    const std::string window = desk.Open(stereo, "^1-stereo\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();
    ASSERT_TRUE(desk.Ask(std::string("(set-pref 'multi-file-behavior '") + c.behaviour + ")")) << desk.Log();
    ASSERT_TRUE(OpenAllTogether(desk, window, 2)) << desk.Log();
    std::string joined;
    ASSERT_TRUE(WaitFor([&] { return !(joined = Desk::FindWindow("^Untitled")).empty(); })) << desk.Log();
    ASSERT_TRUE(WaitFor([&] {
        return desk.Ask("(let ((n (apply max (documents))))"
                        "  (false-if-exception (sound-effect-tree-processed (current-effect n))))") == "#t";
    })) << desk.Log();
    desk.Screenshot("appended");

    // Exported: the export panel starts at FLAC, whose chapters ffprobe reads.
    const std::string saved = scratch / "joined.flac";
    Desk::Keys(joined, {"ctrl+e"});
    const std::string panel = desk.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << desk.Log();
    ASSERT_TRUE(Desk::TypeLocation(panel, saved, kSaveName, kPatience)) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return Exists(saved) && TemporaryEntries(scratch).empty(); })) << desk.Log();

    EXPECT_EQ("48000", SoxiOf("-r", saved));
    if (c.merged) {
        ASSERT_EQ("3", SoxiOf("-c", saved));
        const std::string monoBySox = scratch / "mono-as-sox.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", mono, "-b", "16", monoBySox, "rate", "-v", "-s", "48000"}), "");
        const std::vector<int16_t> ours = Samples16(saved), first = Samples16(stereo), third = Samples16(monoBySox);
        ASSERT_EQ(first.size() / 2 * 3, ours.size()) << "not one second at 48 kHz";
        std::vector<int16_t> left, right, added;
        for (size_t i = 0; i + 2 < ours.size(); i += 3) {
            left.push_back(ours[i]);
            right.push_back(ours[i + 1]);
            added.push_back(ours[i + 2]);
        }
        std::vector<int16_t> firstLeft, firstRight;
        for (size_t i = 0; i + 1 < first.size(); i += 2) {
            firstLeft.push_back(first[i]);
            firstRight.push_back(first[i + 1]);
        }
        EXPECT_EQ(0, LargestDifference(left, 0, firstLeft, 0, firstLeft.size()));
        EXPECT_EQ(0, LargestDifference(right, 0, firstRight, 0, firstRight.size()));
        EXPECT_EQ(third.size(), added.size()) << "the mono file is not one second at 48 kHz";
        EXPECT_GE(2, LargestDifference(added, 0, third, 0, third.size())) << "the mono file, at 48 kHz";
        desk.Kill();
        return;
    }
    EXPECT_EQ("2", SoxiOf("-c", saved));
    const std::string monoBySox = scratch / "mono-as-sox.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-D", mono, "-b", "16", monoBySox, "channels", "2", "rate", "-v", "-s", "48000"}),
              "");
    const std::vector<int16_t> ours = Samples16(saved), first = Samples16(stereo), second = Samples16(monoBySox);
    ASSERT_EQ(first.size() + second.size(), ours.size()) << "not the length of both at 48 kHz";
    EXPECT_EQ(0, LargestDifference(ours, 0, first, 0, first.size())) << "the first file";
    EXPECT_GE(2, LargestDifference(ours, first.size(), second, 0, second.size()))
        << "the second file, on both channels at 48 kHz";
    const std::vector<double> chapters = ChapterStarts(saved);
    if (c.markers) {
        ASSERT_EQ(2u, chapters.size());
        EXPECT_NEAR(0.0, chapters[0], 0.001);
        EXPECT_NEAR(1.0, chapters[1], 0.001) << "the marker is not where the second file starts";
    } else {
        EXPECT_TRUE(chapters.empty());
    }
    EXPECT_EQ(std::string::npos, desk.Log().find("[FATAL]")) << desk.Log();
    // The joined document was only exported, so Quit would ask about it: what
    // was written is all this test looks at.
    desk.Kill();
}

const AppendCase kAppendCases[] = {{"Append", "append", false, false},
                                    {"AppendWithMarkers", "append-mark", true, false},
                                    {"MergeChannels", "merge", false, true}};

INSTANTIATE_TEST_SUITE_P(ExportInsertWalk, FilesAppended, testing::ValuesIn(kAppendCases),
                         [](const testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// Generate Tone's dialog over a 0.5 s mono document: a number it cannot
// read is refused with a message over the dialog, which stays open with
// what was typed; a comma decimal is read as one. The tone that OK then
// inserts (saved with Ctrl+S) is as long and as high as typed (soxi, sox
// stat).
struct TypedNumber {
    int field; // row: Wave, Frequency, End frequency, Level, Duration
    const char* text;
    bool refused;
};

// In order: each refused text is mended before the next one is typed.
const TypedNumber kTypedNumbers[] = {
    {1, "12x", true},     // Frequency
    {1, "1000", false},
    {4, "1,5,0", true},   // Duration: two commas are no number
    {4, "abc", true},
    {2, "1000,0", false}, // End frequency, with a comma decimal
    {4, "1,5", false},    // Duration: 1.5 s
};

TEST(ExportInsertWalk, AnUnreadableNumberIsRefusedInTheDialog)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string document = scratch / "short.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "1", document, "trim", "0", "0.5"}),
        "");
    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(document, "^short\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();
    // The tone goes in after the silence.
    ASSERT_TRUE(desk.Ask("(set-cursor-position 0 22050)")) << desk.Log();
    ASSERT_TRUE(desk.ChooseEffect(window, "Generate Tone…")) << desk.Log();
    const std::string dialog = desk.WaitForWindow("^Generate Tone$");
    ASSERT_FALSE(dialog.empty()) << desk.Log();

    int shot = 0;
    for (const TypedNumber& typed : kTypedNumbers) {
        SCOPED_TRACE(typed.text);
        // The dialog's rows are 34 pixels apart from 16 down, their fields
        // 190 pixels in: a click in one and Ctrl+A take what it holds.
        const Desk::Box b = Desk::BoxOf(dialog);
        // The click gives the dialog the focus: the keys go where it is. It
        // moves along with each row, as a move to where the pointer already
        // is waits for a motion that never comes.
        Desk::Click(b.x + 250 + 10 * int(&typed - kTypedNumbers), b.y + 30 + 34 * typed.field);
        RunToolQuietly({"xdotool", "key", "--delay", "80", "ctrl+a"});
        Desk::Type(typed.text);
        if (!typed.refused)
            continue;
        RunToolQuietly({"xdotool", "key", "Return"});
        const std::string alert = desk.WaitForWindow("^Not a Number$");
        ASSERT_FALSE(alert.empty()) << desk.Log();
        // Drawn whole once the window manager has placed it.
        Desk::SettledGeometry(alert);
        desk.Screenshot("refused-" + std::to_string(++shot));
        EXPECT_NE(std::string::npos, desk.Log().find(std::string("\"") + typed.text + "\" is not a number"))
            << desk.Log();
        Desk::Keys(alert, {"Return"});
        ASSERT_TRUE(desk.WaitForNoWindow("^Not a Number$"));
        EXPECT_EQ(1, Occurrences(desk.Log(), std::string("\"") + typed.text + "\" is not a number"))
            << "asked more than once for one press";
        // Waited for: the window manager may show the dialog again a moment
        // after the alert above it has gone.
        EXPECT_FALSE(Desk::WaitForWindow("^Generate Tone$").empty()) << "the dialog closed on a refused number";
        EXPECT_EQ(std::string::npos, Desk::TitleOf(window).find('*')) << "the refused dialog changed the document";
    }
    desk.Screenshot("accepted-values");
    Desk::Keys(dialog, {"Return"});
    ASSERT_TRUE(desk.WaitForNoWindow("^Generate Tone$")) << desk.Log();
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') != std::string::npos; })) << desk.Log();
    Desk::Keys(window, {"ctrl+s"});
    ASSERT_TRUE(WaitFor([&] { return Desk::TitleOf(window).find('*') == std::string::npos; })) << desk.Log();

    EXPECT_EQ(std::to_string(22050 + 66150), SoxiOf("-s", document)) << "not 0.5 s and a tone of 1.5 s";
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", document, tone, "trim", "22050s"}), "");
    PNTest::ToolOptions statOptions;
    statOptions.errorsToOutput = true; // sox's stat writes to standard error
    const std::string stat = PNTest::RunToolWith({"sox", tone, "-n", "stat"}, statOptions).out;
    const size_t frequency = stat.find("Rough   frequency:");
    ASSERT_NE(std::string::npos, frequency) << stat;
    EXPECT_NEAR(1000, std::atof(stat.c_str() + frequency + 18), 20) << stat;

    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
    Desk::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
}

// The export panel (titled Export) of a mono 22.05 kHz document: Select
// Format chooses Ogg Vorbis and the name follows it; the Settings button's
// Quality is what the file is encoded with (oggenc's own file at that quality
// has the same nominal bit rate). Then, with M4A or FLAC chosen, a typed
// name with another offered format's extension is written in that format
// under that name, and the overwrite question asks about that file.
TEST(ExportInsertWalk, ExportPanelFormatsQualityAndNames)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string source = scratch / "take.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "1", source, "synth", "3",
                                   "sine", "440", "gain", "-12"}),
              "");
    const std::string oggenced = scratch / "oggenc-q2.ogg";
    ASSERT_EQ(MakeFixture({"oggenc", "-Q", "-q", "2", "-o", oggenced, source}), "");

    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(source, "^take\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();

    Desk::Keys(window, {"ctrl+e"});
    std::string panel = desk.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << desk.Log();
    EXPECT_EQ(Desk::TitleOf(panel), "Export");
    desk.Screenshot("1-export-panel");
    // The panel's two buttons sit at its bottom left, above Cancel and Save:
    // Select Format (labelled with the format), then Settings. Its format
    // menu lists WAV, AIFF, FLAC, MP3, Ogg Vorbis.
    const auto selectFormatButton = [&] {
        const Desk::Box b = Desk::BoxOf(panel);
        Desk::Click(b.x + 70, b.y + b.height - 70);
    };
    ASSERT_TRUE(desk.WaitUntilTakesInput(panel, true)) << desk.Log();
    const std::vector<uint8_t> named = Desk::NameExtension(panel);
    selectFormatButton();
    desk.Screenshot("2-format-menu");
    RunToolQuietly({"xdotool", "key", "--delay", "80", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(Desk::WaitForNewExtension(panel, named)) << desk.Log();
    desk.Screenshot("3-ogg-chosen");
    // Settings...: the dialog's Quality.
    {
        const Desk::Box b = Desk::BoxOf(panel);
        Desk::Click(b.x + 180, b.y + b.height - 70);
    }
    const std::string settings = desk.WaitForWindow("^OGG Settings$");
    ASSERT_FALSE(settings.empty()) << desk.Log();
    Desk::Keys(settings, {"ctrl+a"});
    Desk::Type("2");
    desk.Screenshot("4-quality");
    Desk::Keys(settings, {"Return"});
    ASSERT_TRUE(desk.WaitForNoWindow("^OGG Settings$"));
    // The name followed the format; the panel's Save button (Alt+S) writes it.
    Desk::Keys(panel, {"alt+s"});
    const std::string ogg = scratch / "take.ogg";
    ASSERT_TRUE(WaitFor([&] { return Exists(ogg) && TemporaryEntries(scratch).empty(); })) << desk.Log();
    EXPECT_EQ("vorbis", ProbeStream(ogg, "codec_name"));
    EXPECT_EQ("22050", ProbeStream(ogg, "sample_rate"));
    EXPECT_EQ("1", ProbeStream(ogg, "channels"));
    EXPECT_EQ(ProbeStream(oggenced, "bit_rate"), ProbeStream(ogg, "bit_rate")) << "not encoded at quality 2";
    EXPECT_EQ(SoxiOf("-s", source), SoxiOf("-s", ogg));
    EXPECT_TRUE(desk.FindWindow("couldn't be saved").empty());

    // A typed extension of another offered format chooses it: the file is
    // of the format its name says, and no file has two extensions.
    struct Typed {
        const char* chosen;
        const char* name;
        const char* formatName; // ffprobe's
    } const typedCases[] = {{"M4A", "x.mp3", "mp3"}, {"FLAC", "y.wav", "wav"}, {"M4A", "z.ogg", "ogg"}};
    for (const Typed& t : typedCases) {
        SCOPED_TRACE(std::string(t.chosen) + ", " + t.name + " typed");
        const std::string typed = scratch / t.name;
        ASSERT_TRUE(desk.Ask(std::string("(set-pref 'export-format \"") + t.chosen + "\")")) << desk.Log();
        Desk::Keys(window, {"ctrl+e"});
        panel = desk.WaitForWindow("^Export$");
        ASSERT_FALSE(panel.empty()) << desk.Log();
        // Alt+N: the name field.
        Desk::LocationKeys nameField = kSaveName;
        nameField.field = {"alt+n", "ctrl+a"};
        nameField.listed = [&] { desk.Screenshot(std::string("5-typed-") + t.name); };
        ASSERT_TRUE(Desk::TypeLocation(panel, typed, nameField, kPatience)) << desk.Log();
        ASSERT_TRUE(WaitFor([&] { return Exists(typed) && TemporaryEntries(scratch).empty(); })) << desk.Log();
        EXPECT_EQ(t.formatName, Trimmed(RunTool({"ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                                 "-of", "default=noprint_wrappers=1:nokey=1", typed})
                                            .out));
        if (std::string(t.formatName) != "mp3") { // soxi guesses an MP3's length
            EXPECT_EQ(SoxiOf("-s", source), SoxiOf("-s", typed));
        }
        for (const std::string& entry : PNTest::FolderEntries(scratch.Path()))
            EXPECT_NE(entry.rfind(std::string(t.name) + ".", 0), 0u) << "a file named " << entry;
    }

    // Again: now x.mp3 is there, and the question (titled as the panel) is
    // asked about it; Cancel leaves it as it was.
    const std::string typed = scratch / "x.mp3";
    const std::string typedBefore = Md5Of(typed);
    ASSERT_TRUE(desk.Ask("(set-pref 'export-format \"M4A\")")) << desk.Log();
    Desk::Keys(window, {"ctrl+e"});
    panel = desk.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << desk.Log();
    Desk::LocationKeys nameField = kSaveName;
    nameField.field = {"alt+n", "ctrl+a"};
    ASSERT_TRUE(Desk::TypeLocation(panel, typed, nameField, kPatience)) << desk.Log();
    std::string question;
    ASSERT_TRUE(WaitFor([&] { return !(question = desk.FindWindow("^Export$")).empty() && question != panel; }))
        << "no overwrite question for " << typed;
    desk.Screenshot("6-overwrite-question");
    Desk::Keys(question, {"Escape"});
    ASSERT_TRUE(desk.WaitForNoWindow("^Export$"));
    EXPECT_EQ(typedBefore, Md5Of(typed));
    EXPECT_FALSE(Exists(typed + ".m4a"));

    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
    Desk::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
}

// The export panel offers Opus: chosen for a mono 22.05 kHz document, the
// file written is Opus at 48 kHz of the document's length, as opusinfo and
// ffprobe read it.
TEST(ExportInsertWalk, ExportPanelWritesOpusFromAnyRate)
{
    if (!ToolsPresent() || !PNTest::HaveTool("opusinfo")) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, ffmpeg, sox, oggenc and opusinfo are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string source = scratch / "take.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "1", source, "synth", "3",
                                   "sine", "440", "gain", "-12"}),
              "");
    Desk desk(scratch);
    ASSERT_TRUE(desk.Ready());
    const std::string window = desk.Open(source, "^take\\.wav");
    ASSERT_FALSE(window.empty()) << desk.Log();

    Desk::Keys(window, {"ctrl+e"});
    const std::string title = "^(Save As|Export)$";
    const std::string panel = desk.WaitForWindow(title);
    ASSERT_FALSE(panel.empty()) << desk.Log();
    // Select Format, at the panel's bottom left: the sixth format, after
    // WAV, AIFF, FLAC, MP3 and Ogg Vorbis, is Opus.
    ASSERT_TRUE(desk.WaitUntilTakesInput(panel, true)) << desk.Log();
    const std::vector<uint8_t> named = Desk::NameExtension(panel);
    {
        const Desk::Box b = Desk::BoxOf(panel);
        Desk::Click(b.x + 70, b.y + b.height - 70);
    }
    RunToolQuietly({"xdotool", "key", "--delay", "80", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(Desk::WaitForNewExtension(panel, named)) << desk.Log();
    desk.Screenshot("1-opus-chosen");
    // Save, at the panel's bottom right.
    {
        const Desk::Box b = Desk::BoxOf(panel);
        Desk::Click(b.x + b.width - 50, b.y + b.height - 25);
    }
    const std::string opus = scratch / "take.opus";
    ASSERT_TRUE(WaitFor([&] { return Exists(opus) && TemporaryEntries(scratch).empty(); })) << desk.Log();
    EXPECT_TRUE(desk.FindWindow("couldn't be saved").empty());
    EXPECT_EQ("opus", ProbeStream(opus, "codec_name"));
    EXPECT_EQ("48000", ProbeStream(opus, "sample_rate"));
    EXPECT_EQ("1", ProbeStream(opus, "channels"));
    const PNTest::ToolResult info = RunTool({"opusinfo", opus});
    EXPECT_EQ(0, info.exitCode) << info.out;
    EXPECT_NE(info.out.find("Playback length: 0m:03.000s"), std::string::npos) << info.out;

    ASSERT_TRUE(desk.Ask("(edits-test-stop)")) << desk.Log();
    Desk::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = desk.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << desk.Log();
    EXPECT_EQ(0, *exit) << desk.Log();
}

// A batch exporting Ogg Vorbis at a quality, and one asking for a bit rate
// the encoder refuses at that rate: the first is written at that quality,
// the second names the refused setting on its first line.
TEST(ExportInsertWalk, BatchOggQualityAndRefusal)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "sox, ffprobe and oggenc are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    // The program needs a display even for a batch.
    struct Display {
        pid_t server = PNTest::StartXvfb();
        ~Display() { PNTest::StopXvfb(server); }
    } display;
    ASSERT_GT(display.server, 0);
    for (const char* name : {"config", "data", "home", "cache"})
        ASSERT_EQ(MakeFixture({"mkdir", "-p", scratch / name}), "");
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    setenv("HOME", (scratch / "home").c_str(), 1);
    const std::string input = scratch / "voice.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "22050", "-b", "16", "-c", "1", input, "synth", "2", "sine",
                                   "300", "gain", "-12"}),
              "");
    const std::string oggenced = scratch / "oggenc-q7.ogg";
    ASSERT_EQ(MakeFixture({"oggenc", "-Q", "-q", "7", "-o", oggenced, input}), "");

    PNTest::WriteFile(scratch / "good.pnbatch", "(batch (name \"q7\") (format ogg (quality . 7)))\n");
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    PNTest::ToolResult run = PNTest::RunToolWith(
        {PN_BINARY_DIR "/Peltrane", "--run-batch", scratch / "good.pnbatch", input}, options);
    EXPECT_EQ(0, run.exitCode) << run.out;
    const std::string good = scratch / "voice-q7.ogg";
    ASSERT_TRUE(Exists(good)) << run.out;
    EXPECT_EQ(ProbeStream(oggenced, "bit_rate"), ProbeStream(good, "bit_rate"));

    PNTest::WriteFile(scratch / "refused.pnbatch",
                      "(batch (name \"fast\") (format ogg (bitrate . 320)))\n");
    run = PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--run-batch", scratch / "refused.pnbatch", input}, options);
    EXPECT_NE(0, run.exitCode) << run.out;
    const std::string line = "run-batch: " + scratch / "voice-fast.ogg" +
                             ": Vorbis: The encoder refuses a bit rate of 320 kbit/s for 1 channel at 22050 Hz.";
    EXPECT_NE(std::string::npos, run.out.find(line)) << run.out;
    for (const std::string& l : PNTest::TextLines(run.out)) {
        if (l.rfind("run-batch:", 0) == 0) {
            EXPECT_LT(std::string("run-batch: ").size() + 2, l.size()) << "an empty error: " << run.out;
        }
    }
    EXPECT_FALSE(Exists(scratch / "voice-fast.ogg"));
}

} // namespace PNExportInsertWalk
