// A newcomer's first session with the real program under an X server of the
// test's own, with empty per-user folders, driven through the X server as a
// person would: open a tone, select with the mouse, change the gain, undo,
// redo, cut, export as FLAC and quit without saving. What the screen shows is
// measured in screenshots; what was written is checked by sox and flac.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"
#include "Support/ScreenGrab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::EditsDriver;
using PNTest::WaitUntil;
// The program with its own X server and per-user folders, its log in a file.
using Session = PNTest::ProgramSession;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kToneFrames = 6 * 44100;
// -12 dBFS as a fraction of full scale.
constexpr double kToneAmplitude = 0.2512;

// The waveform's bands in one column of a screenshot: runs of blue pixels
// (the wave is drawn in blues, everything around it in greys), as (start, length).
std::vector<std::pair<int, int>> BlueRuns(const std::vector<uint8_t>& rgb, int x)
{
    std::vector<std::pair<int, int>> runs;
    if (rgb.size() < size_t(kScreenWidth) * kScreenHeight * 3)
        return runs;
    int start = -1, gap = 0;
    for (int y = 0; y <= kScreenHeight; ++y) {
        bool blue = false;
        if (y < kScreenHeight) {
            const uint8_t* p = &rgb[(size_t(y) * kScreenWidth + x) * 3];
            blue = int(p[2]) > int(p[0]) + 60 && int(p[2]) > int(p[1]) + 30;
        }
        if (blue) {
            if (start < 0)
                start = y;
            gap = 0;
        } else if (start >= 0 && (++gap > 2 || y == kScreenHeight)) {
            const int length = y - gap + 1 - start;
            if (length >= 3)
                runs.emplace_back(start, length);
            start = -1;
            gap = 0;
        }
    }
    return runs;
}

// The amplitude a two-channel column shows, as a fraction of full scale: each
// channel's band spans twice the amplitude of half a channel's height, and
// the two bands' centres are one channel height apart. 0 when the column
// does not show two bands.
double ShownAmplitude(const std::vector<uint8_t>& rgb, int x)
{
    // The main view's two channels are the lowest runs: above them, the
    // overview shows a selected range in blues too.
    auto runs = BlueRuns(rgb, x);
    if (runs.size() < 2)
        return 0;
    runs.erase(runs.begin(), runs.end() - 2);
    const double channelHeight =
        (runs[1].first + runs[1].second / 2.0) - (runs[0].first + runs[0].second / 2.0);
    return channelHeight > 0 ? (runs[0].second + runs[1].second) / 2.0 / channelHeight : 0;
}

std::vector<int16_t> RawSamples(const std::string& path)
{
    const std::string bytes = RunTool({"sox", path, "-t", "s16", "-L", "-"}).out;
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    return samples;
}

std::string Soxi(const std::string& option, const std::string& path)
{
    std::string out = RunTool({"soxi", option, path}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Effects menu labels, when the effects are there: asked of the program in a
// script run before the session, so the session itself is not disturbed.
std::optional<std::vector<std::string>> EffectsMenuLabels(const PNTest::ScratchFolder& scratch)
{
    const std::string answer = scratch / "effects.txt";
    const std::string batch = scratch / "effects.scm";
    PNTest::WriteFile(batch, "(call-with-output-file \"" + answer +
                                 "\"\n"
                                 "  (lambda (port)\n"
                                 "    (if (defined? 'effects-menu-entries)\n"
                                 "        (for-each (lambda (label) (display label port) (newline port))\n"
                                 "                  (cons \"defined\"\n"
                                 "                        (map (lambda (entry)\n"
                                 "                               (if (and (pair? entry) (string? (car entry))) (car entry) \"-\"))\n"
                                 "                             (effects-menu-entries))))\n"
                                 "        (display \"undefined\" port))))\n");
    RunTool({PN_BINARY_DIR "/Peltrane", "--script", batch});
    const std::vector<std::string> lines = PNTest::TextLines(PNTest::ReadFile(answer));
    if (lines.empty() || lines.front() != "defined")
        return std::nullopt;
    return std::vector<std::string>(lines.begin() + 1, lines.end());
}

bool HaveTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "sox", "soxi", "flac"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

TEST(WindowsWalkthrough, OpenSelectEditExportAndQuit)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox and flac are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = scratch / "tone.wav";
    const std::string exported = scratch / "export.flac";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "6", "sine", "440",
                                   "gain", "-12"}),
              "");

    Session session(scratch.Path(), {"walkthrough"});
    ASSERT_TRUE(session.HasDisplay());
    const std::optional<std::vector<std::string>> effects = EffectsMenuLabels(scratch);
    session.Start({tone});

    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    RunToolQuietly({"xdotool", "windowsize", "--sync", window, "1000", "600"});
    RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
    ASSERT_TRUE(WaitUntil([&] {
        const auto g = Session::GeometryOf(window);
        return g.x == 0 && g.y == 0 && g.width == 1000 && g.height == 600;
    }));

    // The tone, drawn: two bands at its amplitude across the whole width.
    constexpr int kInside = 450, kOutside = 800;
    std::vector<uint8_t> shot;
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("1-opened");
        return std::abs(ShownAmplitude(shot, kOutside) - kToneAmplitude) < 0.04 &&
               std::abs(ShownAmplitude(shot, kInside) - kToneAmplitude) < 0.04;
    })) << "amplitude shown: " << ShownAmplitude(shot, kOutside);
    auto bands = BlueRuns(shot, kOutside);
    ASSERT_LE(2u, bands.size());
    bands.erase(bands.begin(), bands.end() - 2);

    // A range across both channels, dragged with the mouse.
    const int top = bands[0].first + bands[0].second / 2, bottom = bands[1].first + bands[1].second / 2;
    Session::Drag(300, top, 600, bottom);
    ASSERT_TRUE(WaitUntil([&] {
        // The selection is drawn dark around the wave, in both channels.
        const std::vector<uint8_t> selected = session.Screenshot("2-selected");
        const auto darkAt = [&](int y) {
            const uint8_t* p = &selected[(size_t(y) * kScreenWidth + kInside) * 3];
            return selected.size() >= size_t(kScreenWidth) * kScreenHeight * 3 && p[0] < 100 && p[0] == p[2];
        };
        return darkAt(top - bands[0].second) && darkAt(bottom - bands[1].second);
    })) << session.Log();

    // The amplitude the selected range shows, once it settles near `expected`.
    const auto rangeShows = [&](double expected, const std::string& name) {
        return WaitUntil([&] {
            shot = session.Screenshot(name);
            return std::abs(ShownAmplitude(shot, kInside) - expected) < 0.05 &&
                   std::abs(ShownAmplitude(shot, kOutside) - kToneAmplitude) < 0.04;
        });
    };

    if (!effects) {
        std::cout << "Steps left out: gain, undo and redo need the effects (effects-menu-entries), not in this build"
                  << std::endl;
    } else {
        // Effects › Gain through the keyboard: F10 opens the menu bar, File
        // and Edit come before Effects; menus skip separators.
        const auto gain = std::find_if(effects->begin(), effects->end(),
                                       [](const std::string& label) { return label.rfind("Gain", 0) == 0; });
        ASSERT_NE(gain, effects->end()) << "no Gain entry in the Effects menu";
        std::vector<std::string> keys;
        for (auto entry = effects->begin(); entry <= gain; ++entry)
            if (*entry != "-")
                keys.push_back("Down");
        keys.insert(keys.begin(), {"Right", "Right"});
        keys.push_back("Return");
        ASSERT_TRUE(session.Menu(window, keys)) << session.Log();
        const std::string dialog = session.WaitForWindow("^Gain$");
        ASSERT_FALSE(dialog.empty()) << session.Log();
        Session::Keys(dialog, {"ctrl+a"});
        Session::Type("6");
        Session::Keys(dialog, {"Return"});
        // Keys reach the document's window again once the dialog has gone.
        ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Gain$").empty(); }));
        EXPECT_TRUE(rangeShows(2 * kToneAmplitude, "3-gain")) << "after gain: " << ShownAmplitude(shot, kInside);

        // Undo by its shortcut, redo through the Edit menu (its second item:
        // with nothing left to undo, Undo is greyed out and Down passes it).
        Session::Keys(window, {"ctrl+z"});
        EXPECT_TRUE(rangeShows(kToneAmplitude, "4-undo")) << "after undo: " << ShownAmplitude(shot, kInside);
        ASSERT_TRUE(session.Menu(window, {"Right", "Down", "Return"})) << session.Log();
        EXPECT_TRUE(rangeShows(2 * kToneAmplitude, "5-redo")) << "after redo: " << ShownAmplitude(shot, kInside);
    }

    // Cut: the log names the range that went.
    Session::Keys(window, {"ctrl+x"});
    std::vector<std::string> cut;
    const PNTest::Pattern cutLine(R"(Cut: \(\(\((\d+) \. (\d+)\)\) \(\((\d+) \. (\d+)\)\)\))");
    std::string log;
    ASSERT_TRUE(WaitUntil([&] { return cutLine.Search(log = session.Log(), &cut); })) << log;
    const long cutBegin = std::stol(cut[1]), cutEnd = std::stol(cut[2]);
    ASSERT_EQ(cutBegin, std::stol(cut[3])) << "both channels were selected";
    ASSERT_EQ(cutEnd, std::stol(cut[4]));
    ASSERT_LT(cutBegin, cutEnd);
    session.Screenshot("6-cut");

    // File › Export: the panel offers FLAC; the name is typed.
    Session::Keys(window, {"ctrl+e"});
    const std::string panel = session.WaitForWindow("^Export$");
    ASSERT_FALSE(panel.empty()) << session.Log();
    session.Screenshot("7-export-panel");
    ASSERT_TRUE(Session::TypeLocation(panel, exported, {{"ctrl+a"}})) << session.Log();
    ASSERT_TRUE(WaitUntil([&] { return RunToolQuietly({"flac", "-t", "-s", exported}).exitCode == 0; }))
        << session.Log();

    // Quit, not saving the changes.
    Session::Keys(window, {"ctrl+q"});
    const std::string question = session.WaitForWindow("^Peltrane$");
    ASSERT_FALSE(question.empty()) << session.Log();
    session.Screenshot("8-quit");
    // The question's buttons fill its bottom row: No, Cancel, Yes.
    const auto g = Session::GeometryOf(question);
    Session::Click(g.x + g.width / 6, g.y + g.height - 15);
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit) << session.Log();

    // What was written: 2 channels at 44.1 kHz, the cut missing, and every
    // other sample as the source had it, compared from both ends.
    EXPECT_EQ("2", Soxi("-c", exported));
    EXPECT_EQ("44100", Soxi("-r", exported));
    EXPECT_EQ(std::to_string(kToneFrames - (cutEnd - cutBegin)), Soxi("-s", exported));
    const std::vector<int16_t> source = RawSamples(tone), written = RawSamples(exported);
    ASSERT_EQ(size_t(kToneFrames) * 2, source.size());
    ASSERT_EQ(size_t(kToneFrames - (cutEnd - cutBegin)) * 2, written.size());
    const size_t head = size_t(cutBegin) * 2, tail = size_t(kToneFrames - cutEnd) * 2;
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + long(head), written.begin())) << "before the cut";
    EXPECT_TRUE(std::equal(source.end() - long(tail), source.end(), written.end() - long(tail))) << "after the cut";
}

std::string Md5(const std::string& path)
{
    const std::string out = RunTool({"md5sum", path}).out;
    return out.substr(0, out.find(' '));
}

// What a table row's own steps reach: the program, its driver and window,
// the row's folder and the JACK server (when the row asked for one).
struct EditRowTools {
    PNTest::ProgramSession& session;
    EditsDriver& driver;
    // A step that opens a document of its own names its window here.
    std::string& window;
    const PNTest::ScratchFolder& scratch;
};

// One way of changing a document: an expression for the driver that sets it
// up (a selection, say), keys to its window, or an expression for the driver
// where no key reaches; a dialog that opens and what is typed into it; the
// name Undo must give the step; and the length soxi must find in the saved
// file, -1 for longer than the source. A row may also prepare its folder
// before the program starts, run on a JACK server of its own, take steps of
// its own after the keys (which say what went wrong, empty when nothing
// did), and check the saved file further.
struct EditCase {
    const char* name;
    const char* setup;
    std::vector<std::string> keys;
    const char* expression;
    const char* dialog;
    const char* typed;
    const char* step;
    long frames;
    std::function<void(const PNTest::ScratchFolder&)> prepare = {};
    bool jack = false;
    std::function<std::string(EditRowTools&)> act = {};
    std::function<void(const std::string&)> check = {};
    // For a step that opens a new document: the name Save As gives it in the folder.
    const char* savedAs = nullptr;
};

// A tag of the file as ffprobe reads it, or empty.
std::string ProbedTag(const std::string& path, const std::string& tag)
{
    std::string out = RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                               "default=nw=1:nk=1", path})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The chapters (markers) ffprobe finds in the file.
size_t ProbedChapters(const std::string& path)
{
    const std::string out =
        RunTool({"ffprobe", "-v", "error", "-show_entries", "chapter=start", "-of", "csv=p=0", path}).out;
    return PNTest::TextLines(out).size();
}

// A number the driver answers, or -1.
long AskedNumber(EditsDriver& driver, const std::string& expression)
{
    const std::optional<std::string> answer = driver.Ask(expression);
    if (!answer || answer->empty())
        return -1;
    char* end = nullptr;
    const double value = std::strtod(answer->c_str(), &end);
    return *end == '\0' ? long(value) : -1;
}

// Records a second on the row's JACK server (Transport › Record and Stop by
// their shortcuts): stopped once the recorder has kept a second of its
// device's frames.
std::string RecordASecond(EditRowTools& row)
{
    Session::Keys(row.window, {"ctrl+r"});
    if (!WaitUntil([&] { return row.driver.Ask("(is-recording current-document-number)") == "#t"; }))
        return "the recording did not start";
    if (!WaitUntil([&] {
            const long rate = AskedNumber(row.driver, "(recorder-device-frame-rate current-document-number)");
            return rate > 0 && AskedNumber(row.driver, "(samples-recorded current-document-number)") >= rate;
        }))
        return "the recorder did not keep a second";
    Session::Keys(row.window, {"ctrl+period"});
    if (!WaitUntil([&] { return row.driver.Ask("(is-recording current-document-number)") == "#f"; }))
        return "the recording did not stop";
    return {};
}

// What the recorder of a paused recording counted when it stopped, in its
// device's frames: all it saw and what it kept.
struct PausedRecording {
    long seen = 0;
    long kept = 0;
    double deviceRate = 0;
};

// Records on the row's JACK server, pauses for a second and goes on:
// Transport › Record, Pause Recording (twice: the second press resumes) and
// Stop by their shortcuts. While paused the document does not grow, and the
// record button shows the pause (kept as a screenshot).
std::string RecordWithAPause(EditRowTools& row, PausedRecording& counted)
{
    constexpr long kHalfSecond = 22050 / 2;
    const auto frames = [&] {
        return AskedNumber(row.driver, "(sound-effect-max-frame-count (current-effect current-document-number))");
    };
    const auto paused = [&] { return row.driver.Ask("(is-recording-paused current-document-number)"); };
    const long before = frames();
    Session::Keys(row.window, {"ctrl+r"});
    if (!WaitUntil([&] { return row.driver.Ask("(is-recording current-document-number)") == "#t"; }))
        return "the recording did not start";
    if (!WaitUntil([&] { return frames() >= before + kHalfSecond; }))
        return "nothing was recorded";
    Session::Keys(row.window, {"ctrl+shift+r"});
    if (!WaitUntil([&] { return paused() == "#t"; }))
        return "Pause Recording did not pause";
    const long atPause = frames();
    // The pause itself lasts a second of input: the recorder goes on seeing
    // its device's frames, and keeps none of them.
    const auto seen = [&] { return AskedNumber(row.driver, "(samples-seen current-document-number)"); };
    const long rate = AskedNumber(row.driver, "(recorder-device-frame-rate current-document-number)");
    const long seenAtPause = seen();
    if (rate <= 0 || seenAtPause < 0)
        return "the recorder's counts are missing";
    if (!WaitUntil([&] { return seen() >= seenAtPause + rate; }))
        return "the paused recorder saw no input";
    row.session.Screenshot("record-paused");
    const long afterPause = frames();
    if (afterPause - atPause > kHalfSecond / 5)
        return "a paused recording went on growing";
    Session::Keys(row.window, {"ctrl+shift+r"});
    if (!WaitUntil([&] { return paused() == "#f"; }))
        return "the second Pause Recording did not resume";
    if (!WaitUntil([&] { return frames() >= afterPause + kHalfSecond; }))
        return "nothing was recorded after the pause";
    Session::Keys(row.window, {"ctrl+period"});
    if (!WaitUntil([&] { return row.driver.Ask("(is-recording current-document-number)") == "#f"; }))
        return "the recording did not stop";
    counted.seen = AskedNumber(row.driver, "(samples-seen current-document-number)");
    counted.kept = AskedNumber(row.driver, "(samples-recorded current-document-number)");
    counted.deviceRate = double(AskedNumber(row.driver, "(recorder-device-frame-rate current-document-number)"));
    if (counted.seen <= 0 || counted.kept <= 0 || counted.deviceRate <= 0)
        return "the recorder's counts are missing";
    return {};
}

// What the Open panel's file list shows, read below its location bar: the
// rows chosen (drawn in the selection's blue down the middle of the panel)
// and the rows listed from the first chosen one on (chosen, or holding the
// dark pixels of a file's name, size or date).
struct FileRows {
    int chosen = 0;
    int listed = 0;
    bool operator==(const FileRows& other) const { return chosen == other.chosen && listed == other.listed; }
};

FileRows ShownFileRows(const Session::Geometry& panel)
{
    FileRows rows;
    const std::vector<uint8_t> shot = PNTest::GrabScreen(0, 0, Session::kScreenWidth, Session::kScreenHeight);
    if (shot.empty())
        return rows;
    const int x = panel.CentreX();
    const int bottom = std::min(panel.y + panel.height, int(Session::kScreenHeight));
    int top = panel.y + 50;
    while (top < bottom && !Session::IsBlue(Session::Pixel(shot, x, top)))
        ++top;
    for (int row = top; row + 23 <= bottom; row += 23) {
        const bool chosen = Session::IsBlue(Session::Pixel(shot, x, row + 11));
        bool named = false;
        for (int y = row + 3; y < row + 20 && !named; ++y)
            for (int across = panel.x + panel.width / 4; across < panel.x + panel.width - 5 && !named; ++across) {
                const uint8_t* p = Session::Pixel(shot, across, y);
                named = p[0] < 110 && p[1] < 110 && p[2] < 110;
            }
        if (!chosen && !named)
            break;
        rows.chosen += chosen;
        ++rows.listed;
    }
    return rows;
}

// Several files chosen together in File › Open and joined into a new
// document as `behaviour` says (the panel's choice starts at the
// preference): two mono tones of two seconds each.
std::string OpenTogether(EditRowTools& row, const std::string& behaviour)
{
    const std::string pieces = row.scratch / "pieces";
    if (const std::string failed = PNTest::MakeFixture({"mkdir", "-p", pieces}); !failed.empty())
        return failed;
    for (const char* piece : {"a", "b"})
        if (const std::string failed =
                PNTest::MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", pieces + "/" + piece + ".wav",
                                     "synth", "2", "sine", piece[0] == 'a' ? "330" : "550", "gain", "-12"});
            !failed.empty())
            return "sox made no piece: " + failed;
    if (!row.driver.Ask("(set-pref 'multi-file-behavior '" + behaviour + ")"))
        return "the preference was not set";
    Session::Keys(row.window, {"ctrl+o"});
    const std::string panel = row.session.WaitForWindow("^Open$");
    if (panel.empty())
        return "no Open panel";
    if (!row.session.WaitUntilTakesInput(panel))
        return "the Open panel takes no keys";
    // The folder typed into the location field opens it, its first file
    // chosen; the file list then takes Ctrl+A. Return opens the folder once
    // the field lists the folder's two files as completions (before, it
    // only finishes the field's own completion).
    const Session::Geometry list = Session::ClientGeometry(panel);
    const auto shown = [&] { return ShownFileRows(list); };
    Session::LocationKeys twoFiles;
    twoFiles.rows = 2;
    if (!Session::TypeLocation(panel, pieces + "/", twoFiles))
        return "the location field did not list the folder's two files";
    // The list takes Ctrl+A once it holds the whole folder: a list still
    // filling chooses only the files it holds yet.
    if (!WaitUntil([&] { return shown() == FileRows{1, 2} && Session::OpenMenus().empty(); }))
        return "the Open panel did not open the folder typed";
    Session::Keys(panel, {"ctrl+a"});
    if (!WaitUntil([&] { return shown() == FileRows{2, 2}; }))
        return "Ctrl+A did not choose both files";
    row.session.Screenshot("open-panel");
    Session::Keys(panel, {"Return"});
    const std::string opened = row.window;
    if (!WaitUntil([&] {
            for (const std::string& id : PNTest::TextLines(
                     RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Untitled"}).out))
                if (id != opened)
                    row.window = id;
            return row.window != opened;
        }))
        return "no new document";
    // In front, as a new window is for a user: the menus then act on it.
    // The panel gives the focus back to the window it came from as it
    // goes, so the new window takes it once the panel is gone, through the
    // window manager, which then names it the active window.
    if (!WaitUntil([&] { return row.session.FindWindow("^Open$").empty(); }))
        return "the Open panel stayed";
    if (!WaitUntil([&] {
            return row.session.WaitUntilTakesInput(row.window, true, 5s) &&
                   row.driver.Ask("(= current-document-number (apply max (documents)))") == "#t";
        }))
        return "the new document is not the current one";
    if (!WaitUntil([&] {
            return row.driver.Ask("(false-if-exception (sound-effect-tree-processed (current-effect 0)))") == "#t";
        }))
        return "the joined files were not read";
    return {};
}

// The remote control's "place marker" as a phone sends it: Transport ›
// Remote Control turns the server on (its dialog shows the address), the
// phone asks to be let in and is allowed, then posts the command.
std::string PlaceRemoteMarker(EditRowTools& row)
{
    Session::Keys(row.window, {"F10", "Right", "Right", "Right", "Up", "Return"}, 80);
    const std::string shown = row.session.WaitForWindow("^Remote Control$");
    if (shown.empty())
        return "the Remote Control dialog did not show";
    std::vector<std::string> m;
    const PNTest::Pattern address(R"(Remote control is on\.[^]*?http://[^:\s/]+:(\d+))");
    std::string log;
    if (!WaitUntil([&] { return address.Search(log = row.session.Log(), &m); }))
        return "no address shown";
    const std::string base = "http://127.0.0.1:" + m[1];
    Session::Keys(shown, {"Return"});
    if (!WaitUntil([&] { return Session::FindWindow("^Remote Control$").empty(); }))
        return "the Remote Control dialog stayed";
    const std::string jar = row.scratch / "phone.cookies";
    const pid_t phone = PNTest::StartTool({"curl", "-s", "--max-time", "60", "-c", jar, "--data",
                                           "clientName=Phone&clientID=phone-1&isTempID=false", base + "/auth"});
    const std::string question = row.session.WaitForWindow("^Allow Remote Control\\?$");
    if (question.empty())
        return "the phone was not asked about";
    Session::Keys(question, {"Return"});
    if (PNTest::WaitForTool(phone) != 0)
        return "the phone was not let in";
    const auto placed = RunTool({"curl", "-s", "--max-time", "20", "-b", jar, "-o", "/dev/null", "-w", "%{http_code}",
                                 "--data", "clientID=phone-1&fun=remote-place-marker", base + "/eval"});
    if (placed.out != "200")
        return "the command was answered " + placed.out;
    return {};
}

// Each edit leaves the document modified: its title says so, Close asks
// before it discards it, Undo names the step, and Save writes the change
// into the file (md5sum tells, soxi reads what was written).
TEST(WindowsWalkthrough, EveryEditMarksTheDocumentModified)
{
    for (const char* tool : {"md5sum", "ffprobe", "curl", "jackd"})
        if (!HaveTools() || !PNTest::HaveTool(tool)) {
            GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, md5sum, ffprobe, curl and jackd are needed";
        }
    constexpr long kFrames = 2 * 22050;
    PausedRecording paused;
    const char* const firstHalfSecond = "(set-selection 0 (deserialize-selection '(((0 . 11025)))))";
    const EditCase cases[] = {
        // Effects › Gain, the menu's first entry, through the keyboard.
        {"gain from its menu", nullptr, {"F10", "Right", "Right", "Down", "Return"}, nullptr, "^Gain$", "6", "Gain",
         kFrames},
        {"cut", firstHalfSecond, {"ctrl+x"}, nullptr, nullptr, nullptr, "Cut", kFrames - 11025},
        // The copy replaces the whole sound.
        {"copy and paste", firstHalfSecond, {"ctrl+c", "ctrl+a", "ctrl+v"}, nullptr, nullptr, nullptr, "Paste", 11025},
        {"a marker renamed in its dialog", nullptr, {}, "(edit-marker current-document-number '() '(22050 . \"Verse\"))",
         "^Marker$", "Chorus", "Rename Marker", kFrames},
        {"inserted speech", nullptr, {}, "(run-insert-speech)", "^Insert Speech$", "Hello there", "Insert Speech", -1},
        // File › Edit Tags by its shortcut: the title typed into its first field.
        {"tags edited in their dialog", nullptr, {"ctrl+i"}, nullptr, "^Edit Tags$", "Table Title", "Edit Tags",
         kFrames, {}, false, {},
         [](const std::string& saved) { EXPECT_EQ("Table Title", ProbedTag(saved, "title")); }},
        {"a recording", nullptr, {}, nullptr, nullptr, nullptr, "Record", -1, {}, true, RecordASecond},
        // The saved file holds what was recorded before and after the pause,
        // and none of the second the recorder saw while paused (soxi reads
        // the length, at the document's 22.05 kHz).
        {"a recording paused for a second", nullptr, {}, nullptr, nullptr, nullptr, "Record", -1, {}, true,
         [&](EditRowTools& row) { return RecordWithAPause(row, paused); },
         [&](const std::string& saved) {
             const double added = double(std::stol("0" + Soxi("-s", saved)) - kFrames) / 22050;
             const double kept = double(paused.kept) / paused.deviceRate;
             const double seen = double(paused.seen) / paused.deviceRate;
             EXPECT_NEAR(kept, added, 0.05);
             EXPECT_GE(seen - added, 0.9) << "the paused stretch is in the recording";
         }},
        {"the remote control's marker", "(set-cursor-position current-document-number 22050)", {}, nullptr, nullptr,
         nullptr, "Add Marker", kFrames, {}, false, PlaceRemoteMarker,
         [](const std::string& saved) { EXPECT_EQ(1u, ProbedChapters(saved)); }},
        // Speech › Transcribe over the recogniser's stand-in, which hears one word.
        {"a transcription", "(set-pref 'transcription-model \"whisper-tiny.en\")", {}, "(run-transcribe)",
         "^Transcribe$", "whisper-tiny.en", "Transcribe", kFrames,
         [](const PNTest::ScratchFolder& scratch) {
             const std::string model = scratch / "data/Peltrane/Whisper/ggml-tiny.en.bin";
             ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", model.substr(0, model.rfind('/'))}), "");
             PNTest::WriteFile(model, "not really a model");
             PNTest::WriteFile(scratch / "whisper-script", "segment 0 50 25 hello\n");
             setenv("PELTRANE_WHISPER_LIBRARY", PN_WHISPER_STANDIN, 1);
             setenv("PN_WHISPER_STANDIN_SCRIPT", (scratch / "whisper-script").c_str(), 1);
         },
         false, {}, [](const std::string& saved) { EXPECT_LE(1u, ProbedChapters(saved)); }},
        // Two files opened together, side by side or one after the other.
        {"channels merged from the open panel", nullptr, {}, nullptr, nullptr, nullptr, "Merge Channels", kFrames, {},
         false, [](EditRowTools& row) { return OpenTogether(row, "merge"); },
         [](const std::string& saved) { EXPECT_EQ("2", Soxi("-c", saved)); }, "merged.wav"},
        {"files appended from the open panel", nullptr, {}, nullptr, nullptr, nullptr, "Append", 2 * kFrames, {},
         false, [](EditRowTools& row) { return OpenTogether(row, "append"); }, {}, "appended.wav"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep{scratch};
        const std::string tone = Session::QuietTone(scratch.Path());
        ASSERT_FALSE(tone.empty());
        const std::string saved = c.savedAs ? scratch / c.savedAs : tone;
        const std::string before = Md5(saved);
        std::optional<PNTest::JackDummyServer> jack;
        if (c.jack) {
            jack.emplace();
            ASSERT_TRUE(jack->Running());
        }
        if (c.prepare)
            c.prepare(scratch);
        Session session(scratch.Path(), {"walkthrough"});
        ASSERT_TRUE(session.HasDisplay());
        EditsDriver driver(scratch / "driver");
        // Read whole before it is edited.
        std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver);
        ASSERT_FALSE(window.empty());
        EXPECT_EQ(std::string::npos, Session::WindowName(window).find('*')) << Session::WindowName(window);

        if (c.setup) {
            ASSERT_TRUE(driver.Ask(c.setup)) << session.Log();
        }
        if (!c.keys.empty())
            Session::Keys(window, c.keys);
        if (c.expression)
            driver.Send(c.expression);
        if (c.act) {
            EditRowTools tools{session, driver, window, scratch};
            const std::string failed = c.act(tools);
            ASSERT_EQ("", failed) << session.Log();
        }
        if (c.dialog) {
            const std::string dialog = session.WaitForWindow(c.dialog);
            ASSERT_FALSE(dialog.empty()) << session.Log();
            Session::Keys(dialog, {"ctrl+a"});
            Session::Type(c.typed);
            session.Screenshot("dialog");
            Session::Keys(dialog, {"Return"});
            // A dialog of further settings under the same title takes its
            // defaults; done once none has shown for two seconds.
            std::vector<std::string> answered{dialog};
            int quiet = 0;
            ASSERT_TRUE(WaitUntil([&] {
                const std::string next = session.FindWindow(c.dialog);
                if (next.empty())
                    return ++quiet >= 20;
                quiet = 0;
                if (std::find(answered.begin(), answered.end(), next) == answered.end()) {
                    session.WaitUntilTakesInput(next, false, 20s);
                    Session::Keys(next, {"Return"});
                    answered.push_back(next);
                }
                return false;
            }));
        }
        if (c.expression) {
            ASSERT_TRUE(driver.Answer()) << session.Log();
        }

        std::string title;
        EXPECT_TRUE(WaitUntil([&] { return (title = Session::WindowName(window)).find('*') != std::string::npos; })) << title;
        session.Screenshot("modified");
        EXPECT_EQ("Undo " + std::string(c.step), driver.Ask("(edits-test-undo-label)").value_or("no answer"))
            << driver.Ask("(list current-document-number (map (lambda (n) (cons n (history n))) (documents)))")
                   .value_or("");

        // Close asks; Escape answers Cancel and the document stays.
        Session::Keys(window, {"ctrl+w"});
        const std::string ask = session.WaitForWindow("^Peltrane$");
        EXPECT_FALSE(ask.empty()) << "Close did not ask";
        if (!ask.empty()) {
            session.Screenshot("close-asks");
            Session::Keys(ask, {"Escape"});
            ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Peltrane$").empty(); }));
        }
        ASSERT_FALSE(Session::WindowName(window).empty()) << "Cancel closed the document";

        Session::Keys(window, {"ctrl+s"});
        if (c.savedAs) {
            const std::string panel = session.WaitForWindow("^Save As$");
            ASSERT_FALSE(panel.empty()) << session.Log();
            ASSERT_TRUE(Session::TypeLocation(panel, saved, {{"ctrl+a"}})) << session.Log();
        }
        EXPECT_TRUE(WaitUntil([&] { return Session::WindowName(window).find('*') == std::string::npos; }))
            << Session::WindowName(window);
        EXPECT_TRUE(WaitUntil([&] { return Md5(saved) != before; })) << "Save wrote nothing";
        const long frames = std::stol("0" + Soxi("-s", saved));
        if (c.frames < 0) {
            EXPECT_LT(kFrames, frames);
        } else {
            EXPECT_EQ(c.frames, frames);
        }
        if (c.check)
            c.check(saved);

        // Saved: Quit has nothing to ask.
        ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
        Session::Keys(window, {"ctrl+q"});
        const std::optional<int> exit = session.WaitForExit();
        ASSERT_TRUE(exit.has_value()) << session.Log();
        EXPECT_EQ(0, *exit) << session.Log();
    }
}

// Space plays the document on a JACK server; the scripts hear that the
// player stopped at the end by itself.
TEST(WindowsWalkthrough, SpacePlaysToTheEnd)
{
    if (!HaveTools() || !PNTest::HaveTool("jackd")) {
        GTEST_SKIP() << "Xvfb, xdotool, sox and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = scratch / "short.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "1", "sine", "440"}),
        "");
    PNTest::JackDummyServer jack;
    ASSERT_TRUE(jack.Running());
    Session session(scratch.Path(), {"walkthrough"});
    ASSERT_TRUE(session.HasDisplay());
    session.Start({tone});
    const std::string window = session.WaitForWindow("^short\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    // Drawn once: the window is mapped and takes keys.
    ASSERT_TRUE(WaitUntil([&] {
        const auto g = Session::GeometryOf(window);
        return g.width > 0 && BlueRuns(session.Screenshot("opened"), g.x + g.width / 2).size() >= 2;
    })) << session.Log();
    Session::Keys(window, {"space"});
    std::string log;
    EXPECT_TRUE(WaitUntil([&] { return (log = session.Log()).find("player-stopped 1 #t") != std::string::npos; }))
        << log;
}

// The visible area's length, from the driver's answer "(begin . end)"; 0 when
// the answer is none.
double AreaLength(const std::optional<std::string>& answer)
{
    long long begin = 0, end = 0;
    if (!answer || std::sscanf(answer->c_str(), "(%lld . %lld)", &begin, &end) != 2)
        return 0;
    return double(end - begin);
}

// Real wheel notches over the waveform, under a window manager: each notch
// zooms by one step, however many widgets the toolkit shows the event to.
TEST(WindowsWalkthrough, EachWheelNotchZoomsOneStep)
{
    if (!HaveTools() || !PNTest::HaveTool("openbox")) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox and openbox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = scratch / "wheel.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "5", "sine", "440",
                                   "gain", "-12"}),
              "");
    Session session(scratch.Path(), {"walkthrough", true});
    ASSERT_TRUE(session.Ready());
    EditsDriver driver(scratch / "driver");
    const std::string window = session.OpenWithDriver(tone, "^wheel\\.wav", &driver);
    ASSERT_FALSE(window.empty());
    const auto g = Session::GeometryOf(window);
    // Drawn: the pointer goes over the waveform itself.
    ASSERT_TRUE(WaitUntil([&] { return BlueRuns(session.Screenshot("opened"), g.x + g.width / 2).size() >= 2; }))
        << session.Log();
    RunToolQuietly({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(g.width / 2),
                    std::to_string(g.height * 2 / 3)});
    const std::string area = "(visible-area current-document-number)";

    const struct {
        const char* name;
        std::vector<std::string> notches; // xdotool arguments
        const char* asked;
        double expected; // the value after over the value before
        bool length;     // the visible area's length, else the vertical zoom
    } wheelCases[] = {
        {"one notch", {"click", "4"}, area.c_str(), 1 / 1.05, true},
        {"three notches", {"click", "--repeat", "3", "--delay", "100", "4"}, area.c_str(), std::pow(1.05, -3), true},
        {"one notch with Ctrl", {"keydown", "ctrl", "click", "4", "keyup", "ctrl"},
         "(vertical-zoom current-document-number)", 1.05, false},
    };
    for (const auto& c : wheelCases) {
        SCOPED_TRACE(c.name);
        auto value = [&](const std::optional<std::string>& answer) {
            return c.length ? AreaLength(answer) : std::atof(answer.value_or("0").c_str());
        };
        const double before = value(driver.Ask(c.asked));
        ASSERT_GT(before, 0) << session.Log();
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.notches.begin(), c.notches.end());
        RunToolQuietly(argv);
        session.Screenshot(std::string("after ") + c.name);
        double after = before;
        // The last notch has acted once the value stops changing.
        ASSERT_TRUE(WaitUntil([&] {
            const double now = value(driver.Ask(c.asked));
            const bool settled = now != before && now == after;
            after = now;
            return settled;
        })) << session.Log();
        EXPECT_NEAR(after / before, c.expected, 0.002) << before << " -> " << after;
    }
}

// Effects › Insert File… and Mix In File… given a file that is no sound:
// the program's box names the file as one that could not be opened, and
// the document stays as it was (no edit to undo, its length, its title).
TEST(WindowsWalkthrough, AFileThatIsNoSoundIsNamedAndChangesNothing)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox and flac are needed";
    }
    const struct {
        const char* effect;
        const char* file;
        std::string bytes;
        const char* box;
    } cases[] = {
        {"Insert File…", "notes.wav", "these are words, not samples\n",
         "^The document \"notes\\.wav\" could not be opened\\.$"},
        {"Mix In File…", "zeros.aiff", std::string(4096, '\0'),
         "^The document \"zeros\\.aiff\" could not be opened\\.$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep{scratch};
        const std::string tone = Session::QuietTone(scratch.Path());
        ASSERT_FALSE(tone.empty());
        const std::string unreadable = scratch / c.file;
        PNTest::WriteFile(unreadable, c.bytes);
        Session session(scratch.Path(), {"walkthrough"});
        ASSERT_TRUE(session.HasDisplay());
        EditsDriver driver(scratch / "driver");
        const std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver);
        ASSERT_FALSE(window.empty());
        const std::string length = "(sound-effect-max-frame-count (current-effect current-document-number))";
        const std::optional<std::string> frames = driver.Ask(length);
        ASSERT_EQ("44100", frames.value_or("")) << session.Log();

        ASSERT_TRUE(PNTest::ChooseEffect(session, driver, window, c.effect)) << session.Log();
        ASSERT_TRUE(PNTest::ChooseFile(unreadable)) << session.Log();
        const std::string box = session.WaitForWindow(c.box);
        ASSERT_FALSE(box.empty()) << "no box names " << c.file << "\n" << session.Log();
        session.Screenshot("could-not-be-opened");
        Session::Keys(box, {"Return"});
        EXPECT_TRUE(WaitUntil([&] { return session.FindWindow(c.box).empty(); })) << "the box stayed";

        EXPECT_EQ("()", driver.Ask("(undo-names current-document-number)").value_or("no answer"));
        EXPECT_EQ(frames, driver.Ask(length));
        EXPECT_EQ(std::string::npos, Session::WindowName(window).find('*')) << Session::WindowName(window);
        ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
        Session::Keys(window, {"ctrl+q"});
        const std::optional<int> exit = session.WaitForExit();
        ASSERT_TRUE(exit.has_value()) << session.Log();
        EXPECT_EQ(0, *exit) << session.Log();
    }
}

} // namespace
