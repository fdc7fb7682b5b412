// The document toolbar in the real program, pressed with the mouse as a user
// does, with empty per-user folders and a JACK dummy server of the test's own:
// Normalize and the fades change the sound as sox does, as named edits that
// Save writes; the volume slider and the speed pop-up show what the program
// plays at, and the next start plays at them too (measured in what the
// program sends to JACK); the play button shows Stop while the document plays
// or records; and a recording grows on screen with its running time in the
// cursor field, which is marked red meanwhile; another speed plays every
// frame on a loaded machine, no louder at a change of speed; the vertical
// zoom's steps are offered in the overflow menu. Beside them, the menus' (and
// the toolbar's) Undo, Redo and Revert to Saved are enabled only when they
// would act, Loop shows while it loops however it was started, and the status
// bar gives a bit depth only where the file has one. What only shows on screen is read from screenshots, texts
// through tesseract.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::WaitUntil;
using Shot = std::vector<uint8_t>;
using Geometry = ProgramSession::Geometry;

// The toolbar's icon buttons from the left, as the window lays them out.
enum ToolbarButton { kRewind, kPlay, kForward, kRecord, kLoop, kUndo, kRedo, kZoomIn, kZoomOut, kZoomVertical,
                     kNormalize, kFadeIn, kFadeOut, kIconButtons };

bool ToolbarToolsThere(std::initializer_list<const char*> more = {})
{
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "ffmpeg", "sox", "convert", "tesseract"})
        if (!PNTest::HaveTool(tool))
            return false;
    for (const char* tool : more)
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

bool IconInk(const uint8_t* p)
{
    const bool dark = std::max({p[0], p[1], p[2]}) < 110;
    const bool red = p[0] > 170 && p[1] < 100 && p[2] < 100;
    return dark || red;
}

// A greyed (disabled) icon's ink on the light toolbar: a neutral grey well
// darker than the background.
bool GreyedInk(const uint8_t* p)
{
    const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
    return high <= 225 && high - low <= 12;
}

// The icon buttons in a screenshot of the window: the record button is the
// one red icon; in its row the icons are runs of columns with dark, red or
// greyed pixels (Undo and Redo are greyed while they would not act). Their
// centres from the left; y is the row's.
struct ToolbarIcons {
    int y = -1;
    std::vector<int> x;
};

ToolbarIcons FindToolbarIcons(const Shot& shot, const Geometry& client)
{
    ToolbarIcons icons;
    // The first rows from the top with red in them (the overview below has a
    // red frame of its own).
    int top = -1, bottom = -1;
    for (int y = client.y; y < client.y + std::min(client.height, 160); ++y) {
        bool red = false;
        for (int x = client.x; x < client.x + std::min(client.width, 400) && !red; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            red = p[0] > 190 && p[1] < 90 && p[2] < 90;
        }
        if (red) {
            top = top < 0 ? y : top;
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    if (top < 0)
        return icons;
    icons.y = (top + bottom) / 2;
    // Columns with ink; a greyed icon's stands apart from any dark ink (the
    // edges of a dark icon are grey too).
    const int width = client.width;
    std::vector<bool> dark(width), greyed(width);
    for (int i = 0; i < width; ++i)
        for (int y = icons.y - 9; y <= icons.y + 9; ++y) {
            const uint8_t* p = ProgramSession::Pixel(shot, client.x + i, y);
            dark[i] = dark[i] || IconInk(p);
            greyed[i] = greyed[i] || GreyedInk(p);
        }
    for (int i = 0; i < width; ++i)
        for (int j = std::max(0, i - 4); j <= std::min(width - 1, i + 4) && greyed[i]; ++j)
            greyed[i] = !dark[j];
    const auto addRuns = [&](const std::vector<bool>& ink, int least) {
        int start = -1, last = -1;
        for (int i = 0; i < width; ++i) {
            if (ink[i]) {
                start = start < 0 ? i : start;
                last = i;
            } else if (start >= 0 && i - last > 3) {
                if (last - start + 1 >= least)
                    icons.x.push_back(client.x + (start + last) / 2);
                start = -1;
            }
        }
    };
    addRuns(dark, 1);
    addRuns(greyed, 8);
    std::sort(icons.x.begin(), icons.x.end());
    return icons;
}

// Stop is a square: the corner above and right of the icon's middle is
// filled, where the play triangle leaves it empty.
bool ShowsStop(const Shot& shot, const ToolbarIcons& icons)
{
    if (icons.x.size() <= kPlay)
        return false;
    int dark = 0;
    for (int dy = -5; dy <= -3; ++dy)
        for (int dx = 2; dx <= 4; ++dx)
            dark += std::max({ProgramSession::Pixel(shot, icons.x[kPlay] + dx, icons.y + dy)[0],
                              ProgramSession::Pixel(shot, icons.x[kPlay] + dx, icons.y + dy)[1]}) < 110;
    return dark >= 6;
}

// A text as tesseract reads it on one line of a screenshot: the part
// enlarged, made black and white (but for text too small to keep its strokes
// through that), framed in white, and read again negated (light text on a
// dark mark) when `pattern` does not match the first reading.
std::string ReadText(const std::string& png, const Geometry& area, const std::string& name, const PNTest::Pattern& pattern,
                     const char* layout = "7", bool blackAndWhite = true)
{
    const std::string crop = png.substr(0, png.size() - 4) + "-" + name + ".png";
    std::string text;
    for (const bool negate : {false, true}) {
        std::vector<std::string> convert{"convert", png, "-crop",
                                         std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                                             std::to_string(area.x) + "+" + std::to_string(area.y),
                                         "+repage", "-channel", "G", "-separate", "+channel", "-resize", "400%"};
        if (blackAndWhite)
            convert.insert(convert.end(), {"-threshold", "60%"});
        if (negate)
            convert.push_back("-negate");
        for (const char* more : {"-bordercolor", "white", "-border", "20"})
            convert.push_back(more);
        convert.push_back(crop);
        RunToolQuietly(convert);
        text = RunToolQuietly({"tesseract", crop, "stdout", "--psm", layout}).out;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f'))
            text.pop_back();
        if (pattern.Search(text))
            break;
    }
    return text;
}

// Dashes OCR may read for a minus sign become '-'.
std::string PlainMinus(std::string text)
{
    for (const std::string dash : {"\xE2\x80\x94", "\xE2\x80\x93", "\xE2\x88\x92"})
        for (size_t at; (at = text.find(dash)) != std::string::npos;)
            text.replace(at, dash.size(), "-");
    return text;
}

bool ToolbarBackground(const uint8_t* p, const uint8_t* background)
{
    return std::abs(p[0] - background[0]) <= 4 && std::abs(p[1] - background[1]) <= 4 &&
           std::abs(p[2] - background[2]) <= 4;
}

bool KnobWhite(const uint8_t* p)
{
    return std::min({p[0], p[1], p[2]}) >= 250;
}

// The columns from `x` on in the toolbar's row that hold text: runs of
// columns with dark or light-on-red pixels, up to the first gap wider than
// `gap`. Empty when none starts within `within` pixels.
Geometry TextRunFrom(const Shot& shot, const Geometry& client, const ToolbarIcons& icons, int x, int gap, int within)
{
    Geometry run{-1, icons.y - 18, 0, 36};
    int last = -1;
    for (; x < client.x + client.width - 4; ++x) {
        bool ink = false;
        for (int y = icons.y - 16; y <= icons.y + 16 && !ink; ++y) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            ink = std::max({p[0], p[1], p[2]}) < 110 || (p[0] > 150 && p[1] < 90);
        }
        if (ink) {
            run.x = run.x < 0 ? x : run.x;
            last = x;
        } else if (run.x < 0) {
            if (--within < 0)
                break;
        } else if (x - last > gap) {
            break;
        }
    }
    if (run.x >= 0)
        run.width = last - run.x + 1;
    return run;
}

// The volume control: the slider (a row with a long run of trough, knob and
// fill, the knob's white among it), the knob's place along it (0 at the left
// end, 1 at the right), and the decibel text beside it.
struct VolumeShown {
    Geometry slider{-1, -1, 0, 0};
    double knob = -1;
    Geometry text{-1, -1, 0, 0};
    std::string read;
    std::optional<int> db;
};

VolumeShown ReadVolume(const std::string& png, const Shot& shot, const Geometry& client, const ToolbarIcons& icons,
                       const std::string& name)
{
    VolumeShown shown;
    if (icons.y < 0 || icons.x.size() < kIconButtons)
        return shown;
    const uint8_t* background = ProgramSession::Pixel(shot, icons.x[kFadeOut] + 20, icons.y);
    for (int y = icons.y - 12; y <= icons.y + 12; ++y) {
        int start = -1, last = -1, white = 0, whiteSum = 0;
        const auto close = [&] {
            const int length = last - start + 1;
            if (start >= 0 && length >= 80 && white >= 6 && length > shown.slider.width) {
                shown.slider = {start, y, length, 1};
                shown.knob = (double(whiteSum) / white - start) / length;
            }
            start = -1;
            white = whiteSum = 0;
        };
        for (int x = icons.x[kFadeOut] + 20; x < client.x + client.width; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            if (!ToolbarBackground(p, background) && std::max({p[0], p[1], p[2]}) >= 110) {
                if (start >= 0 && x - last > 3)
                    close();
                start = start < 0 ? x : start;
                last = x;
                if (KnobWhite(p)) {
                    ++white;
                    whiteSum += x;
                }
            }
        }
        close();
    }
    if (shown.slider.x < 0)
        return shown;
    shown.text = TextRunFrom(shot, client, icons, shown.slider.x + shown.slider.width, 8, 30);
    if (shown.text.x < 0)
        return shown;
    const PNTest::Pattern decibels(R"(([+-])\s*(\d+)\s*dB)");
    const Geometry area{shown.text.x - 4, shown.text.y, shown.text.width + 8, shown.text.height};
    shown.read = PlainMinus(ReadText(png, area, name, decibels));
    std::vector<std::string> found;
    if (decibels.Search(shown.read, &found))
        shown.db = (found[1] == "-" ? -1 : 1) * std::atoi(found[2].c_str());
    return shown;
}

// The speed pop-up's title, read left of the volume slider.
std::string ReadSpeed(const std::string& png, const VolumeShown& volume, const ToolbarIcons& icons,
                      const std::string& name)
{
    if (volume.slider.x < 0)
        return {};
    return ReadText(png, {volume.slider.x - 110, icons.y - 16, 100, 32}, name, PNTest::Pattern(R"(\d\.\d)"));
}

// The time the toolbar's cursor field shows ("m:ss.mmm", right of the volume
// text), in milliseconds.
std::optional<long> ReadCursorTime(const std::string& png, const Shot& shot, const Geometry& client,
                                   const ToolbarIcons& icons, const VolumeShown& volume, const std::string& name)
{
    if (volume.text.x < 0)
        return std::nullopt;
    const Geometry field = TextRunFrom(shot, client, icons, volume.text.x + volume.text.width + 4, 7, 40);
    if (field.x < 0)
        return std::nullopt;
    const PNTest::Pattern time(R"((\d+):(\d\d)[.,](\d\d\d))");
    const std::string text = ReadText(png, {field.x - 8, field.y - 2, field.width + 16, field.height + 4}, name, time);
    std::vector<std::string> found;
    if (!time.Search(text, &found))
        return std::nullopt;
    return std::stol(found[1]) * 60000 + std::stol(found[2]) * 1000 + std::stol(found[3]);
}

// Pixels of the red the cursor field is marked with while recording, right of x.
int HighlightPixels(const Shot& shot, const Geometry& client, const ToolbarIcons& icons, int fromX)
{
    int count = 0;
    for (int y = icons.y - 20; y <= icons.y + 20; ++y)
        for (int x = fromX; x < client.x + client.width; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            count += std::abs(p[0] - 208) < 14 && std::abs(p[1] - 48) < 14 && std::abs(p[2] - 48) < 14;
        }
    return count;
}

// Where the window's client area is and what the toolbar shows, once the
// toolbar's icons can all be found.
struct ToolbarView {
    Geometry client;
    Shot shot;
    std::string png;
    ToolbarIcons icons;
};

std::optional<ToolbarView> LookAtToolbar(const ProgramSession& session, const std::string& window,
                                         const std::string& name)
{
    ToolbarView view;
    view.client = ProgramSession::ClientGeometry(window);
    view.shot = session.Screenshot(name);
    view.png = session.Folder() + "/" + name + ".png";
    view.icons = FindToolbarIcons(view.shot, view.client);
    if (view.icons.x.size() < kIconButtons)
        return std::nullopt;
    return view;
}

// A click, the pointer then moved out of the way: over the toolbar it would
// hide what the screenshots look at and change the hovered control's look.
void ClickAside(int x, int y)
{
    ProgramSession::Click(x, y);
    RunToolQuietly({"xdotool", "mousemove", "--sync", "2", "2"});
}

void ClickIcon(const ToolbarView& view, ToolbarButton button)
{
    ClickAside(view.icons.x[button], view.icons.y);
}

std::string FileMd5(const std::string& path)
{
    const std::string out = RunTool({"md5sum", path}).out;
    return out.substr(0, out.find(' '));
}

// The largest sample of the difference of two files, as sox's stat reports it.
double LargestDifference(const std::string& a, const std::string& b)
{
    const PNTest::ToolResult stat = PNTest::RunToolWith({"sox", "-m", "-v", "1", a, "-v", "-1", b, "-n", "stat"}, [] {
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        return options;
    }());
    std::vector<std::string> found;
    const PNTest::Pattern line(R"(Maximum amplitude:\s+([0-9.eE+-]+))");
    return line.Search(stat.out, &found) ? std::stod(found[1]) : 1.0;
}

// What the Edit menu shows, opened from the keyboard (F10 opens File).
std::string EditMenuText(ProgramSession& session, const std::string& window, const std::string& step,
                         const std::string& name)
{
    ProgramSession::Keys(window, {"F10", "Right"});
    std::string text;
    const Geometry client = ProgramSession::ClientGeometry(window);
    WaitUntil(
        [&] {
            session.Screenshot(name);
            text = ReadText(session.Folder() + "/" + name + ".png", {client.x, client.y, 400, 300}, "menu",
                            PNTest::Pattern("Undo " + step), "6");
            return text.find("Undo " + step) != std::string::npos;
        },
        std::chrono::seconds(10));
    ProgramSession::Keys(window, {"Escape", "Escape"});
    return text;
}

struct ToolbarEditCase {
    const char* name;
    ToolbarButton button;
    const char* step;                 // what Undo names it
    std::vector<std::string> soxDoes; // the same change, by sox
};

// Each is one press on an unselected document: it acts on the whole sound,
// with the settings the effect's dialog starts with (Normalize to -1 dB
// peak, linear fades).
// Starts the program on `path` (and the text `scripts`, once the user lets
// them run) and waits for its window (named by `title`), drawn, with its
// toolbar's buttons found; the window is empty when not.
std::string OpenWithToolbar(ProgramSession& session, const std::string& path, const std::string& title,
                            std::optional<ToolbarView>& view, const std::vector<std::string>& scripts = {})
{
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), scripts.begin(), scripts.end());
    session.Start(arguments);
    if (!scripts.empty() && !session.AcceptScriptQuestion()) {
        ADD_FAILURE() << "no question before the scripts ran\n" << session.Log();
        return {};
    }
    const std::string window = session.WaitForWindow(title);
    if (window.empty() || !session.WaitUntilDrawn(window, "opened")) {
        ADD_FAILURE() << "no window drawn for " << path << "\n" << session.Log();
        return {};
    }
    if (!WaitUntil([&] { return (view = LookAtToolbar(session, window, "toolbar")).has_value(); })) {
        ADD_FAILURE() << "the toolbar's buttons were not found in " << ProgramSession::ClientGeometry(window);
        return {};
    }
    return window;
}

// The quiet tone opened in a program of its own (`instance`), its window
// drawn and its toolbar found: the start of most tests of the toolbar. The
// window is empty (and a failure told) when any of it did not come.
struct ToneWithToolbar {
    explicit ToneWithToolbar(const std::string& instance) : session(scratch.Path(), {instance})
    {
        if (!tone.empty() && session.HasDisplay())
            window = OpenWithToolbar(session, tone, "^tone\\.wav", view);
    }

    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = ProgramSession::QuietTone(scratch.Path());
    ProgramSession session;
    std::optional<ToolbarView> view;
    std::string window;
};

TEST(ProgramToolbar, NormalizeAndTheFadesAreNamedEditsThatSaveWrites)
{
    if (!ToolbarToolsThere({"md5sum"})) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    const ToolbarEditCase cases[] = {
        {"normalize", kNormalize, "Normalize", {"gain", "-n", "-1"}},
        {"fade in", kFadeIn, "Fade In", {"fade", "t", "2"}},
        {"fade out", kFadeOut, "Fade Out", {"fade", "t", "0", "2", "2"}},
    };
    for (const ToolbarEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        const std::string tone = ProgramSession::QuietTone(scratch.Path());
        ASSERT_FALSE(tone.empty());
        const std::string expected = scratch / "expected.wav";
        std::vector<std::string> sox{"sox", "-D", tone, expected};
        sox.insert(sox.end(), c.soxDoes.begin(), c.soxDoes.end());
        ASSERT_EQ(0, RunTool(sox).exitCode);
        const std::string before = FileMd5(tone);

        ProgramSession session(scratch.Path(), {"toolbar-edits"});
        ASSERT_TRUE(session.HasDisplay());
        std::optional<ToolbarView> view;
        const std::string window = OpenWithToolbar(session, tone, "^tone\\.wav", view);
        ASSERT_FALSE(window.empty());

        ClickIcon(*view, c.button);
        std::string title;
        ASSERT_TRUE(WaitUntil([&] { return (title = ProgramSession::WindowName(window)).find('*') != std::string::npos; }))
            << "not modified: " << title << "\n" << session.Log();
        const std::string menu = EditMenuText(session, window, c.step, "edit-menu");
        EXPECT_NE(std::string::npos, menu.find(std::string("Undo ") + c.step)) << menu;

        ProgramSession::Keys(window, {"ctrl+s"});
        EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') == std::string::npos; }))
            << ProgramSession::WindowName(window);
        ASSERT_TRUE(WaitUntil([&] { return FileMd5(tone) != before; })) << "Save wrote nothing\n" << session.Log();
        session.Kill();
        EXPECT_EQ("44100", RunTool({"soxi", "-s", tone}).out.substr(0, 5));
        EXPECT_LT(LargestDifference(tone, expected), 0.002) << "differs from sox's " << c.name;
    }
}

// The ports the program plays through (its clients' outputs).
std::vector<std::string> ProgramOutputs(const PNTest::JackDummyServer& jack)
{
    std::vector<std::string> ports;
    for (const std::string& port : jack.Ports())
        if (port.rfind("system:", 0) != 0 && port.rfind("simple:", 0) != 0 && port.find(":out_") != std::string::npos)
            ports.push_back(port);
    return ports;
}

// A mono recording as 16-bit samples (sox converts whatever jack_rec wrote).
std::vector<int16_t> MonoSamples(const std::string& path, const std::string& raw)
{
    EXPECT_EQ(PNTest::MakeFixture({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", raw, "remix", "1"}),
              "");
    const std::string bytes = PNTest::ReadFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy(bytes.data(), bytes.data() + samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// What was heard of a train of beeps: the time from one beep's start to the
// next (median, in seconds) and the beeps' level (RMS, median of their 10 ms
// blocks).
struct BeepsHeard {
    double period = 0;
    double level = 0;
};

BeepsHeard MeasureBeeps(const std::vector<int16_t>& samples, int rate)
{
    const size_t block = size_t(rate / 100);
    std::vector<double> rms;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        double sum = 0;
        for (size_t i = at; i < at + block; ++i)
            sum += double(samples[i]) * samples[i];
        rms.push_back(std::sqrt(sum / double(block)) / 32768.0);
    }
    BeepsHeard heard;
    if (rms.empty())
        return heard;
    const double loudest = *std::max_element(rms.begin(), rms.end());
    std::vector<double> on;
    std::vector<size_t> starts;
    for (size_t i = 0; i < rms.size(); ++i) {
        if (rms[i] > loudest / 2) {
            on.push_back(rms[i]);
            if (i > 0 && rms[i - 1] <= loudest / 2)
                starts.push_back(i);
        }
    }
    std::vector<double> periods;
    for (size_t i = 1; i < starts.size(); ++i)
        periods.push_back(double(starts[i] - starts[i - 1]) / 100.0);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    heard.period = median(periods);
    heard.level = median(on);
    return heard;
}

// First run: the slider stands at full volume, reading "+0 dB"; the user
// moves it halfway and picks 2.0× from the speed pop-up, and quits. Second
// run: the slider and its text show the same, the pop-up shows 2.0×, and
// the document plays at that speed and volume: beeps a second apart come
// half a second apart, at the level the text reads.
TEST(ProgramToolbar, TheKeptVolumeAndSpeedAreShownAndPlayed)
{
    if (!ToolbarToolsThere({"jackd", "jack_rec", "jack_lsp"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, ImageMagick, tesseract and JACK's tools are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    // 0.5 s of 440 Hz at -6 dBFS and 0.5 s of silence, twelve times.
    const std::string beeps = scratch / "beeps.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n",   "-r",  "48000", "-b", "16",  "-c", "1",   beeps,    "synth",
                                   "0.5", "sine", "440", "gain",  "-6", "pad", "0",  "0.5", "repeat", "11"}),
              "");
    // Cycles of 2048 frames (43 ms): with 256 (5 ms), on a machine whose
    // processors were all taken, jack_rec missed about a sixth of the cycles
    // and heard the beeps 0.42 s apart.
    PNTest::JackDummyServer jack(48000, 2048);
    ASSERT_TRUE(jack.Running());
    ProgramSession session(scratch.Path(), {"toolbar-player"});
    ASSERT_TRUE(session.HasDisplay());

    session.Start({beeps});
    std::string window = session.WaitForWindow("^beeps\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "1-opened")) << session.Log();
    std::optional<ToolbarView> view;
    VolumeShown volume;
    const auto lookAtVolume = [&](const std::string& name) {
        view = LookAtToolbar(session, window, name);
        volume = view ? ReadVolume(view->png, view->shot, view->client, view->icons, "volume") : VolumeShown{};
        return volume.db.has_value();
    };
    ASSERT_TRUE(WaitUntil([&] { return lookAtVolume("1-toolbar"); }))
        << "no decibel text found: \"" << volume.read << "\"";
    EXPECT_EQ(0, *volume.db) << volume.read;
    EXPECT_GT(volume.knob, 0.8) << "the knob stands at the right end for full volume";

    // Halfway along the slider.
    ClickAside(volume.slider.x + volume.slider.width / 2, volume.slider.y);
    ASSERT_TRUE(WaitUntil([&] { return lookAtVolume("2-moved") && *volume.db < 0; }))
        << "the text did not follow the slider: \"" << volume.read << "\"";
    EXPECT_GE(*volume.db, -48);
    EXPECT_LT(volume.knob, 0.8);
    const VolumeShown chosen = volume;

    // The speed pop-up reads "1.0×"; Up picks its last entry, 2.0×.
    EXPECT_EQ(0u, ReadSpeed(view->png, volume, view->icons, "speed").find("1.0"));
    ClickAside(volume.slider.x - 50, view->icons.y);
    ASSERT_TRUE(WaitUntil([] { return !ProgramSession::OpenMenus().empty(); })) << "the speed pop-up did not open";
    session.Screenshot("3-speed-menu");
    RunToolQuietly({"xdotool", "key", "--delay", "200", "Up", "Return"});
    std::string speed;
    ASSERT_TRUE(WaitUntil([&] {
        return lookAtVolume("4-chosen") && (speed = ReadSpeed(view->png, volume, view->icons, "speed")).find("2.0") == 0;
    })) << "the pop-up does not show the speed chosen: \"" << speed << "\"";

    ProgramSession::Keys(window, {"ctrl+q"});
    ASSERT_EQ(std::optional<int>(0), session.WaitForExit()) << session.Log();

    // The next start shows and plays what was chosen.
    session.Start({beeps});
    window = session.WaitForWindow("^beeps\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "5-opened-again")) << session.Log();
    ASSERT_TRUE(WaitUntil([&] { return lookAtVolume("5-toolbar"); })) << volume.read;
    EXPECT_EQ(*chosen.db, *volume.db) << volume.read;
    EXPECT_NEAR(chosen.knob, volume.knob, 0.03) << "the knob stands where it was left";
    EXPECT_EQ(0u, ReadSpeed(view->png, volume, view->icons, "speed").find("2.0")) << "the pop-up shows 2.0×";
    EXPECT_FALSE(ShowsStop(view->shot, view->icons)) << "Play before playing";

    ClickIcon(*view, kPlay);
    std::vector<std::string> outputs;
    ASSERT_TRUE(WaitUntil([&] { return !(outputs = ProgramOutputs(jack)).empty(); })) << session.Log();
    EXPECT_TRUE(WaitUntil([&] { return ShowsStop(session.Screenshot("6-playing"), view->icons); }))
        << "the play button shows Stop while playing";
    const std::string heard = scratch / "heard.wav";
    EXPECT_EQ(0, RunTool({"jack_rec", "-f", heard, "-d", "3", outputs.front()}).exitCode);
    // A press on Stop stops it.
    ClickIcon(*view, kPlay);
    EXPECT_TRUE(WaitUntil([&] { return !ShowsStop(session.Screenshot("7-stopped"), view->icons); }))
        << "the play button shows Play again";
    session.Kill();

    const BeepsHeard measured = MeasureBeeps(MonoSamples(heard, scratch / "heard.raw"), 48000);
    EXPECT_NEAR(0.5, measured.period, 0.08) << "beeps a second apart play half a second apart";
    const double expectedLevel = 0.5012 / std::sqrt(2.0) * std::pow(10.0, *chosen.db / 20.0);
    EXPECT_NEAR(20 * std::log10(expectedLevel), 20 * std::log10(std::max(measured.level, 1e-9)), 1.5)
        << "played at the volume the text reads";
}

// A recording into a document that has sound already: the recorded part
// grows on screen (the document is silence, so every wide blue column is
// recorded sound), the cursor field counts the time recorded and is marked
// red, and the play button shows Stop; all of it ends with the recording.
TEST(ProgramToolbar, ARecordingGrowsWithItsRunningTimeMarked)
{
    if (!ToolbarToolsThere({"jackd", "jack_simple_client", "jack_lsp"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, ImageMagick, tesseract and JACK's tools are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string quiet = scratch / "quiet.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", quiet, "trim", "0", "1"}), "");
    PNTest::JackDummyServer jack;
    ASSERT_TRUE(jack.Running());
    ProgramSession session(scratch.Path(), {"toolbar-recording"});
    ASSERT_TRUE(session.HasDisplay());
    session.Start({quiet});
    const std::string window = session.WaitForWindow("^quiet\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    std::optional<ToolbarView> view;
    ASSERT_TRUE(WaitUntil([&] { return (view = LookAtToolbar(session, window, "1-opened")).has_value(); }));
    const VolumeShown volume = ReadVolume(view->png, view->shot, view->client, view->icons, "volume");
    ASSERT_GE(volume.text.x, 0) << "the volume control was not found";
    const int fieldsFrom = volume.text.x + volume.text.width + 4;
    EXPECT_EQ(0, HighlightPixels(view->shot, view->client, view->icons, fieldsFrom));

    const pid_t sine = PNTest::StartTool({"jack_simple_client", "simple", jack.Name()});
    ClickIcon(*view, kRecord);
    // The input's ports may be opened anew once: the sine goes to those that stay.
    ASSERT_TRUE(WaitUntil([&] { return jack.ConnectToSettledInputs("simple:output1"); }))
        << "the sine could not be connected\n" << session.Log();

    // The wave view: below the toolbar, rulers and overview; columns with a
    // tall run of blue hold sound.
    const auto soundColumns = [&](const Shot& shot) {
        int columns = 0;
        for (int x = view->client.x + 40; x < view->client.x + view->client.width - 60; ++x) {
            int blue = 0;
            for (int y = view->client.y + 200; y < view->client.y + view->client.height - 60; ++y)
                blue += ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y));
            columns += blue > 20;
        }
        return columns;
    };
    Shot shot;
    std::optional<long> first, later;
    int firstColumns = 0;
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("2-recording");
        first = ReadCursorTime(session.Folder() + "/2-recording.png", shot, view->client, view->icons, volume, "time");
        firstColumns = soundColumns(shot);
        return first && *first >= 1000 && firstColumns > 0;
    })) << "no time counted or no sound shown\n" << session.Log();
    EXPECT_GT(HighlightPixels(shot, view->client, view->icons, fieldsFrom), 100) << "the cursor field is marked";
    EXPECT_TRUE(ShowsStop(shot, view->icons)) << "the play button shows Stop while recording";
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("3-recording-on");
        later = ReadCursorTime(session.Folder() + "/3-recording-on.png", shot, view->client, view->icons, volume, "time");
        return later && *later >= *first + 1000 && soundColumns(shot) > firstColumns;
    })) << "the time or the recorded sound did not grow: " << first.value_or(-1) << " then " << later.value_or(-1)
        << ", " << firstColumns << " columns then " << soundColumns(shot);

    // The record button stops it.
    ClickIcon(*view, kRecord);
    EXPECT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("4-stopped");
        return HighlightPixels(shot, view->client, view->icons, fieldsFrom) == 0 && !ShowsStop(shot, view->icons);
    })) << "the mark and Stop stay after the recording\n" << session.Log();
    kill(sine, SIGTERM);
    waitpid(sine, nullptr, 0);
}

// The toolbar's row in a screenshot: the share of its pixels in light
// patches (runs of 20 light pixels along a line: the background of a control
// that missed a change to the dark colours; a text's strokes are shorter),
// the middle brightness (the background's), and the pixels much brighter
// than that in the row's right third, where the volume and time texts are.
struct ToolbarRowLook {
    double lightShare = 0;
    int medianBrightness = 0;
    int textPixels = 0;
};

ToolbarRowLook LookAtToolbarRow(const Shot& shot, const Geometry& client, int rowY)
{
    ToolbarRowLook look;
    std::vector<int> brightness;
    int light = 0;
    for (int y = rowY - 14; y <= rowY + 14; ++y) {
        int run = 0;
        for (int x = client.x; x <= client.x + client.width; ++x) {
            const uint8_t* p = x < client.x + client.width ? ProgramSession::Pixel(shot, x, y) : nullptr;
            if (p && std::min({p[0], p[1], p[2]}) >= 200) {
                ++run;
            } else {
                light += run >= 20 ? run : 0;
                run = 0;
            }
            if (p)
                brightness.push_back((p[0] + p[1] + p[2]) / 3);
        }
    }
    if (brightness.empty())
        return look;
    look.lightShare = double(light) / double(brightness.size());
    std::vector<int> sorted = brightness;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    look.medianBrightness = sorted[sorted.size() / 2];
    for (int y = rowY - 14; y <= rowY + 14; ++y)
        for (int x = client.x + client.width * 2 / 3; x < client.x + client.width; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            look.textPixels += (p[0] + p[1] + p[2]) / 3 > look.medianBrightness + 100;
        }
    return look;
}

// Help › Appearance › Dark while the window is open: the whole toolbar
// takes the dark colours, with no light patches left behind its buttons,
// spaces, volume control and time fields, and its texts stay readable,
// light on the dark.
TEST(ProgramToolbar, TheDarkAppearanceReachesTheWholeToolbar)
{
    if (!ToolbarToolsThere()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    ToneWithToolbar opened("toolbar-dark");
    ASSERT_FALSE(opened.window.empty());
    ProgramSession& session = opened.session;
    std::optional<ToolbarView>& view = opened.view;
    const std::string& window = opened.window;
    const ToolbarRowLook light = LookAtToolbarRow(view->shot, view->client, view->icons.y);
    EXPECT_GT(light.medianBrightness, 180) << "the toolbar starts light";

    // Help is the last menu, Appearance its last entry, Dark the third of its own.
    ProgramSession::Keys(window, {"F10", "Left", "Up", "Right", "Down", "Down", "Return"}, 200);
    // The controls repaint one after the other: done once no light patch is left.
    ToolbarRowLook dark;
    EXPECT_TRUE(WaitUntil(
        [&] {
            dark = LookAtToolbarRow(session.Screenshot("dark"), view->client, view->icons.y);
            return dark.medianBrightness < 100 && dark.lightShare < 0.005;
        },
        std::chrono::seconds(20)))
        << "middle brightness " << dark.medianBrightness << ", light share " << dark.lightShare << "\n"
        << session.Log();
    EXPECT_GT(dark.textPixels, 60) << "the volume and time texts do not stand out from the dark";
}

// The middle of the toolbar's overflow button (the ink nearest the toolbar's
// right end), once it shows; -1 when it does not.
int OverflowButton(ProgramSession& session, const Geometry& client, int rowY, const std::string& name)
{
    int arrow = -1;
    WaitUntil([&] {
        const Shot shot = session.Screenshot(name);
        int first = -1, last = -1;
        for (int x = client.x + client.width - 40; x < client.x + client.width; ++x)
            for (int y = rowY - 10; y <= rowY + 10; ++y)
                if (IconInk(ProgramSession::Pixel(shot, x, y))) {
                    first = first < 0 ? x : first;
                    last = x;
                }
        arrow = first >= 0 && last - first < 24 ? (first + last) / 2 : -1;
        return arrow >= 0;
    });
    return arrow;
}

// The height of the sound's wave in the main view: the longest run of blue
// down the view's middle column (the overview above is left out).
int WaveHeight(const Shot& shot, const Geometry& client)
{
    int longest = 0, run = 0;
    for (int y = client.y + 170; y < client.y + client.height; ++y) {
        run = ProgramSession::IsBlue(ProgramSession::Pixel(shot, client.x + client.width / 2, y)) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The vertical zoom's overflow entry (`entry` from the top) opens its
// submenu: each of its entries, chosen from the keyboard, zooms the wave as a
// drag or a click of the button does: twice as tall, the normal height, half
// as tall.
void ExpectVerticalZoomEntriesAct(ProgramSession& session, const Geometry& client, int arrow, int rowY, int entry,
                                  const std::string& name)
{
    const int normal = WaveHeight(session.Screenshot(name + "-zoom"), client);
    ASSERT_GT(normal, 20) << "no wave in the main view";
    struct Step {
        const char* entry;
        std::vector<std::string> keys; // from the submenu's first entry
        double height;                  // of the normal one
    };
    const Step steps[] = {
        {"Zoom In Vertically", {}, 2.0},
        {"Fit", {"Down", "Down"}, 1.0},
        {"Zoom Out Vertically", {"Down"}, 0.5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.entry);
        ClickAside(arrow, rowY);
        std::vector<std::string> keys(entry + 1, "Down");
        keys.push_back("Right");
        keys.insert(keys.end(), step.keys.begin(), step.keys.end());
        keys.push_back("Return");
        std::vector<std::string> xdotool{"xdotool", "key", "--delay", "300"};
        xdotool.insert(xdotool.end(), keys.begin(), keys.end());
        RunToolQuietly(xdotool);
        int height = 0;
        EXPECT_TRUE(WaitUntil([&] {
            height = WaveHeight(session.Screenshot(name + "-" + step.entry), client);
            return std::abs(height - step.height * normal) <= 0.1 * step.height * normal + 2;
        })) << "the wave is " << height << " pixels high, " << normal << " at first\n" << session.Log();
    }
}

// The window made narrower than its toolbar: an overflow button at the
// toolbar's end drops down the items that no longer fit, by their names,
// and choosing one acts as the item does (Info: the document's properties;
// Sound Volume: its slider where the pointer is, which moves the toolbar's
// own, as the toolbar shows once the window is wide again).
TEST(ProgramToolbar, ANarrowWindowOffersTheHiddenItemsInAnOverflowMenu)
{
    if (!ToolbarToolsThere()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    ToneWithToolbar opened("toolbar-overflow");
    ASSERT_FALSE(opened.window.empty());
    ProgramSession& session = opened.session;
    std::optional<ToolbarView>& view = opened.view;
    const std::string& window = opened.window;
    const int rowY = view->icons.y;

    struct Case {
        int width;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {800, {"Selection Length", "Info"}},
        {500, {"Playback Speed", "Sound Volume: +0 dB", "Cursor Position", "Selection Length", "Info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string name = "narrow-" + std::to_string(c.width);
        RunToolQuietly({"xdotool", "windowsize", "--sync", window, std::to_string(c.width), "600"});
        Geometry client;
        ASSERT_TRUE(WaitUntil([&] { return (client = ProgramSession::ClientGeometry(window)).width == c.width; }))
            << client;
        const int arrow = OverflowButton(session, client, rowY, name);
        ASSERT_GE(arrow, 0) << "no overflow button at the toolbar's end";
        ClickAside(arrow, rowY);
        std::string menu;
        // The menu drops down from the button, its left edge a little left of
        // the button's middle.
        const Geometry area{arrow - 14, rowY + 20, 300, 150};
        const bool listed = WaitUntil(
            [&] {
                session.Screenshot(name + "-menu");
                menu = ReadText(session.Folder() + "/" + name + "-menu.png", area, "overflow", PNTest::Pattern("Info"),
                                "6");
                for (const std::string& entry : c.listed)
                    if (menu.find(entry) == std::string::npos)
                        return false;
                return true;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(listed) << "the overflow menu reads: " << menu;
        EXPECT_EQ(std::string::npos, menu.find("Fade")) << "an item that fits is in the overflow menu: " << menu;
        // Its last entry is Info.
        RunToolQuietly({"xdotool", "key", "--delay", "200", "Up", "Return"});
        const std::string properties = session.WaitForWindow("^Properties of tone\\.wav");
        ASSERT_FALSE(properties.empty()) << "Info from the overflow menu showed nothing\n" << session.Log();
        ASSERT_TRUE(ProgramSession::RequestClose(properties));
        ASSERT_TRUE(WaitUntil([&] { return ProgramSession::FindWindow("^Properties of tone\\.wav").empty(); }));
        if (std::find(c.listed.begin(), c.listed.end(), "Sound Volume: +0 dB") == c.listed.end())
            continue;

        // Sound Volume is the second entry; its slider drops down at the
        // pointer, which waits in the screen's corner. A click a quarter along
        // the slider's fill turns the volume down.
        ClickAside(arrow, rowY);
        RunToolQuietly({"xdotool", "key", "--delay", "300", "Down", "Down", "Return"});
        int fillY = -1;
        ASSERT_TRUE(WaitUntil([&] {
            const Shot shot = session.Screenshot(name + "-volume");
            for (int y = 2; y < 120 && fillY < 0; ++y)
                if (ProgramSession::IsBlue(ProgramSession::Pixel(shot, 50, y)))
                    fillY = y;
            return fillY >= 0;
        })) << "no volume slider dropped down\n" << session.Log();
        ProgramSession::Click(50, fillY);
        // A click elsewhere puts the slider away.
        ClickAside(ProgramSession::kScreenWidth - 5, ProgramSession::kScreenHeight - 5);
    }
    RunToolQuietly({"xdotool", "windowsize", "--sync", window, "1100", "600"});
    VolumeShown volume;
    EXPECT_TRUE(WaitUntil([&] {
        view = LookAtToolbar(session, window, "wide-again");
        volume = view ? ReadVolume(view->png, view->shot, view->client, view->icons, "volume") : VolumeShown{};
        return volume.db && *volume.db < -6;
    })) << "the toolbar's volume reads \"" << volume.read << "\"";
}

// The vertical zoom, a drag on its button, is offered in the overflow menu
// as a submenu of its steps. The menu bar sets how narrow the window gets,
// so the window's text is made small (in the toolkit's per-user settings)
// for the toolbar to hide the vertical zoom: its overflow entry then holds
// the steps, read by tesseract, and each step zooms the wave on screen.
TEST(ProgramToolbar, TheVerticalZoomOffersItsStepsInTheOverflowMenu)
{
    if (!ToolbarToolsThere()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = ProgramSession::QuietTone(scratch.Path());
    ASSERT_FALSE(tone.empty());
    ProgramSession session(scratch.Path(), {"toolbar-overflow-zoom"});
    ASSERT_TRUE(session.HasDisplay());
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", scratch / "config/gtk-3.0"}), "");
    PNTest::WriteFile(scratch / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-font-name=DejaVu Sans 5\n");
    std::optional<ToolbarView> view;
    const std::string window = OpenWithToolbar(session, tone, "^tone\\.wav", view);
    ASSERT_FALSE(window.empty());
    const ToolbarIcons icons = view->icons;

    // Too narrow for the vertical zoom and the overflow button; the icons
    // left are the ones before the overflow menu's first entry.
    const int width = icons.x[kZoomVertical] - view->client.x + 30;
    RunToolQuietly({"xdotool", "windowsize", "--sync", window, std::to_string(width), "600"});
    Geometry client;
    ASSERT_TRUE(WaitUntil([&] { return (client = ProgramSession::ClientGeometry(window)).width == width; }))
        << client << ": the window keeps wider than " << width;
    const int arrow = OverflowButton(session, client, icons.y, "narrow");
    ASSERT_GE(arrow, 0) << "no overflow button at the toolbar's end";
    // The overflow button is one more run of ink.
    const int shown = int(FindToolbarIcons(session.Screenshot("narrow"), client).x.size()) - 1;
    ASSERT_GE(shown, kRecord) << "the toolbar's icons were not found";
    ASSERT_LE(shown, int(kZoomVertical)) << "the vertical zoom still shows";
    const int entry = kZoomVertical - shown;
    ClickAside(arrow, icons.y);
    std::vector<std::string> keys{"xdotool", "key", "--delay", "300"};
    keys.insert(keys.end(), size_t(entry + 1), "Down");
    // The submenu's last entry (Fit) chosen: its highlight, the run of blue
    // right of the highlighted Vertical Zoom entry's, marks the submenu's
    // column; the entries above it are read there, dark on light.
    keys.insert(keys.end(), {"Right", "Down", "Down"});
    RunToolQuietly(keys);
    std::string menu;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Shot shot = session.Screenshot("submenu");
            Geometry fit{-1, -1, 0, 0};
            int parentEnd = -1;
            for (int y = icons.y + 20; y < icons.y + 400 && fit.x < 0; ++y) {
                std::vector<std::pair<int, int>> runs;
                for (int x = arrow - 40; x < ProgramSession::kScreenWidth; ++x)
                    if (ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y))) {
                        if (runs.empty() || x > runs.back().second + 1)
                            runs.push_back({x, x});
                        runs.back().second = x;
                    }
                for (const auto& [first, last] : runs) {
                    if (last - first < 40)
                        continue;
                    if (parentEnd < 0)
                        parentEnd = last;
                    else if (first > parentEnd)
                        fit = {first, y, last - first + 1, 0};
                }
            }
            if (fit.x < 0)
                return false;
            while (ProgramSession::IsBlue(ProgramSession::Pixel(shot, fit.x + 2, fit.y + fit.height)))
                ++fit.height;
            const Geometry above{fit.x, fit.y - 2 * fit.height - 4, fit.width, 2 * fit.height + 2};
            menu = ReadText(session.Folder() + "/submenu.png", above, "steps",
                            PNTest::Pattern("Zoom In Vertically\\s+Zoom Out Vertically"), "6", false);
            return PNTest::Pattern("Zoom In Vertically\\s+Zoom Out Vertically").Search(menu);
        },
        std::chrono::seconds(20)))
        << "the vertical zoom's submenu reads: " << menu;
    RunToolQuietly({"xdotool", "key", "--delay", "200", "Escape", "Escape"});
    ExpectVerticalZoomEntriesAct(session, client, arrow, icons.y, entry, "zoom");
}

// Two processors the test may use, the last two it is allowed on, for a
// program that shares them with busy work; empty on a machine with fewer.
std::vector<int> TwoProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.insert(cpus.begin(), cpu);
    return cpus.size() == 2 ? cpus : std::vector<int>{};
}

// Threads that spin on the given processors until the load ends, `perCpu`
// on each: the other work of a loaded machine, at the program's priority.
class CoreLoad {
public:
    CoreLoad(const std::vector<int>& cpus, int perCpu)
    {
        for (int cpu : cpus)
            for (int k = 0; k < perCpu; ++k)
                threads_.emplace_back([this, cpu] {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                    volatile unsigned long spins = 0;
                    while (!stop_.load(std::memory_order_relaxed))
                        spins = spins + 1;
                });
    }
    ~CoreLoad()
    {
        stop_.store(true);
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The span above -20 dBFS of a mono recording, in frames, and whether it
// reaches either end; and the largest sample.
struct LoudSpan {
    size_t frames = 0;
    bool fromStart = false, toEnd = false;
    int peak = 0;
};

LoudSpan MeasureLoudSpan(const std::vector<int16_t>& samples)
{
    const auto loud = [](int16_t s) { return std::abs(int(s)) > 3277; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    LoudSpan span;
    for (int16_t s : samples)
        span.peak = std::max(span.peak, std::abs(int(s)));
    if (first == samples.end())
        return span;
    span.frames = size_t(samples.rend() - last - (first - samples.begin()));
    span.fromStart = first == samples.begin();
    span.toEnd = last == samples.rbegin();
    return span;
}

// The frames the program says the device skipped while it played, from its
// log's reports of device timeline gaps (one per source it stopped).
long DeviceGapFrames(const std::string& log)
{
    long frames = 0;
    for (const std::vector<std::string>& found :
         PNTest::Pattern(R"(Device timeline gaps during playback: \d+, (\d+) frames)").FindAll(log))
        frames += std::atol(found[1].c_str());
    return frames;
}

} // namespace

// A sound picked at half speed from the speed pop-up plays whole: its tone,
// two seconds long after a second and a half of silence (in which jack_rec
// joins) and running to the file's end, is heard for twice as long as sox
// finds it, its last stretch too, and no louder than it is but for the
// stretching's ripple (half a decibel).
TEST(ProgramToolbar, HalfSpeedPlaysTheWholeSound)
{
    if (!ToolbarToolsThere({"jackd", "jack_rec", "jack_lsp"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, ImageMagick, tesseract and JACK's tools are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string sound = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox",  "-n",   "-r",   "48000", "-b",   "16",   "-c", "1",    sound, "synth", "2",
                                   "sine", "1000", "gain", "-6",    "fade", "0.05", "2",  "0.05", "pad", "1.5",   "0"}),
              "");
    PNTest::JackDummyServer jack(48000, 2048);
    ASSERT_TRUE(jack.Running());
    ProgramSession session(scratch.Path(), {"toolbar-half-speed"});
    ASSERT_TRUE(session.HasDisplay());

    session.Start({sound});
    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "1-opened")) << session.Log();
    std::optional<ToolbarView> view;
    VolumeShown volume;
    const auto lookAtVolume = [&](const std::string& name) {
        view = LookAtToolbar(session, window, name);
        volume = view ? ReadVolume(view->png, view->shot, view->client, view->icons, "volume") : VolumeShown{};
        return volume.db.has_value();
    };
    ASSERT_TRUE(WaitUntil([&] { return lookAtVolume("1-toolbar"); })) << volume.read;
    // Down picks the pop-up's first entry, 0.5×.
    ClickAside(volume.slider.x - 50, view->icons.y);
    ASSERT_TRUE(WaitUntil([] { return !ProgramSession::OpenMenus().empty(); })) << "the speed pop-up did not open";
    RunToolQuietly({"xdotool", "key", "--delay", "200", "Down", "Return"});
    std::string speed;
    ASSERT_TRUE(WaitUntil([&] {
        return lookAtVolume("2-chosen") && (speed = ReadSpeed(view->png, volume, view->icons, "speed")).find("0.5") == 0;
    })) << "the pop-up does not show the speed chosen: \"" << speed << "\"";

    ClickIcon(*view, kPlay);
    std::vector<std::string> outputs;
    ASSERT_TRUE(WaitUntil([&] { return !(outputs = ProgramOutputs(jack)).empty(); })) << session.Log();
    const std::string heard = scratch / "heard.wav";
    EXPECT_EQ(0, RunTool({"jack_rec", "-f", heard, "-d", "8", outputs.front()}).exitCode);
    session.Kill();

    const std::vector<int16_t> samples = MonoSamples(heard, scratch / "heard.raw");
    const LoudSpan played = MeasureLoudSpan(MonoSamples(sound, scratch / "sound.raw"));
    const LoudSpan span = MeasureLoudSpan(samples);
    ASSERT_GT(span.frames, 0u) << "nothing heard";
    EXPECT_FALSE(span.fromStart) << "jack_rec joined after the silence";
    EXPECT_FALSE(span.toEnd) << "the end was heard";
    EXPECT_NEAR(2.0 * double(played.frames) / 48000, double(span.frames) / 48000, 0.05) << "the tone heard at half speed";
    EXPECT_LE(20 * std::log10(span.peak / 32768.0), -4.5) << "no louder than the sound";
}

// Playback at another speed: every frame of the tone is heard, at the speed
// chosen (its length in frames as jack_rec takes it down is the tone's over
// the speed, so nothing was skipped nor played as silence), as at normal
// speed, and a change of speed while it plays is no louder than the tone.
// With PN_LOADED_MACHINE set (bench/compare/varispeed-load.sh) the program
// shares two processors with twice as many busy threads, which is how the
// rendering's keeping up is measured: under such a load JACK itself loses
// frames now and then, at any speed, so the suite runs it on the machine as
// it is and leaves the loaded run to the measurement.
TEST(ProgramVarispeed, EveryFramePlaysAndAChangeIsNoLouder)
{
    if (!ToolbarToolsThere({"jackd", "jack_rec", "jack_lsp", "taskset"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, ImageMagick, tesseract, taskset and JACK's tools are needed";
    }
    const bool loaded = std::getenv("PN_LOADED_MACHINE") != nullptr;
    const std::vector<int> cpus = loaded ? TwoProcessors() : std::vector<int>{};
    if (loaded && cpus.empty()) {
        GTEST_SKIP() << "two processors are needed";
    }
    struct Case {
        const char* name;
        double speed;
        // The speeds from each further quarter of the tone on: from one
        // varispeed to another, to normal speed and back.
        std::vector<double> changes;
    } const cases[] = {
        // The yardstick, before and after: a machine so busy that JACK
        // loses frames of the normal speed too (its callback thread kept
        // waiting past a period) cannot show what another speed loses.
        {"normal speed", 1.0, {}},
        {"half speed", 0.5, {}},
        {"double speed", 2.0, {}},
        {"half speed, then double, normal and half", 0.5, {2.0, 1.0, 0.5}},
        {"double speed, then half, normal and double", 2.0, {0.5, 1.0, 2.0}},
        {"normal speed again", 1.0, {}},
    };
    // How much shorter each played length is than the tone's at its speed,
    // and the device's gaps the program reported, in seconds.
    struct Measured {
        const Case* c;
        double lengthError;
        double gapSeconds;
        std::string log;
    };
    std::vector<Measured> measured;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        // A second and a half of playing time before the tone, in which
        // jack_rec joins; a tone whose length is measured plays for four
        // seconds at any speed, so that each is as long exposed to the load.
        const double pad = 1.5 * c.speed, toneSeconds = c.changes.empty() ? 4 * c.speed : 2;
        const std::string sound = scratch / "tone.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox",
                                       "-n",
                                       "-r",
                                       "48000",
                                       "-b",
                                       "16",
                                       "-c",
                                       "1",
                                       sound,
                                       "synth",
                                       std::to_string(toneSeconds),
                                       "sine",
                                       "1000",
                                       "gain",
                                       "-6",
                                       "fade",
                                       "0.05",
                                       std::to_string(toneSeconds),
                                       "0.05",
                                       "pad",
                                       std::to_string(pad),
                                       "0"}),
                  "");
        // Short periods leave the audio callback little time: a stretch
        // rendered there would miss them on a loaded machine.
        PNTest::JackDummyServer jack(48000, 256);
        ASSERT_TRUE(jack.Running());
        ProgramSession session(scratch.Path(), {"toolbar-loaded-speed"});
        ASSERT_TRUE(session.HasDisplay());
        PNTest::EditsDriver driver(scratch / "driver");
        const std::string window = session.OpenWithDriver(sound, "^tone\\.wav", &driver);
        ASSERT_FALSE(window.empty());
        const std::string pid = driver.Ask("(getpid)").value_or("");
        ASSERT_FALSE(pid.empty());
        std::optional<CoreLoad> load;
        if (loaded) {
            ASSERT_EQ(0, RunTool({"taskset", "-a", "-p", "-c",
                                  std::to_string(cpus[0]) + "," + std::to_string(cpus[1]), pid})
                             .exitCode);
            load.emplace(cpus, 2);
        }

        ASSERT_EQ(driver.Ask("(set-player-speedup 0 " + std::to_string(c.speed) + ")"), "#<unspecified>");
        ASSERT_EQ(driver.Ask("(start-playing 0 #f)"), "#<unspecified>");
        std::vector<std::string> outputs;
        ASSERT_TRUE(WaitUntil([&] { return !(outputs = ProgramOutputs(jack)).empty(); })) << session.Log();
        const std::string heard = scratch / "heard.wav";
        double slowest = c.speed;
        for (double speed : c.changes)
            slowest = std::min(slowest, speed);
        const double seconds = 1.5 + toneSeconds / slowest + 1.5;
        const pid_t recorder =
            PNTest::StartTool({"jack_rec", "-f", heard, "-d", std::to_string(seconds), outputs.front()});
        for (size_t k = 0; k < c.changes.size(); ++k) {
            const long at = std::lround((pad + toneSeconds * double(k + 1) / 4) * 48000);
            EXPECT_TRUE(WaitUntil([&] {
                const std::string position = driver.Ask("(cursor-position 0)").value_or("0");
                return std::atol(position.c_str()) >= at;
            })) << session.Log();
            EXPECT_EQ(driver.Ask("(set-player-speedup 0 " + std::to_string(c.changes[k]) + ")"), "#<unspecified>");
        }
        int status = -1;
        waitpid(recorder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string log = session.Log();
        session.Kill();

        const LoudSpan played = MeasureLoudSpan(MonoSamples(sound, scratch / "sound.raw"));
        const LoudSpan span = MeasureLoudSpan(MonoSamples(heard, scratch / "heard.raw"));
        ASSERT_GT(span.frames, 0u) << "nothing heard\n" << log;
        EXPECT_FALSE(span.fromStart) << "jack_rec joined after the silence";
        EXPECT_FALSE(span.toEnd) << "the end was heard";
        EXPECT_LE(20 * std::log10(span.peak / double(played.peak)), 1.0) << "no louder than the tone\n" << log;
        if (c.changes.empty())
            measured.push_back({&c, (double(played.frames) / c.speed - double(span.frames)) / 48000,
                                double(DeviceGapFrames(log)) / 48000, log});
    }
    std::ostringstream figures;
    for (const Measured& m : measured)
        figures << m.c->name << ": " << m.lengthError << " s short, device gaps " << m.gapSeconds << " s"
                << (m.log.find("Varispeed rendering fell behind") != std::string::npos ? ", rendering fell behind" : "")
                << "; ";
    std::cout << "varispeed " << (loaded ? "on a loaded machine" : "as the machine is") << ": " << figures.str()
              << std::endl;
    // The program hands the device every frame once even when its callback
    // runs late, but a starved JACK graph then drops periods between it and
    // jack_rec (jack_rec itself reporting no overruns); each such period is
    // one the program reports as a device timeline gap, so what it reported
    // for this very playback bounds how much shorter the tone is heard. A
    // dropped period never lengthens it: a longer tone is one the program
    // doubled in part.
    for (const Measured& m : measured)
        EXPECT_TRUE(m.lengthError >= -0.05 && m.lengthError <= 0.05 + m.gapSeconds)
            << m.c->name << ": the tone's length at the speed (" << figures.str() << ")\n" << m.log;
}

namespace {

// One text row of an open menu, as drawn: an item that acts has its label in
// dark, a disabled one in grey; a checked item has a mark left of its label.
struct MenuRow {
    int top = 0, bottom = 0;
    bool enabled = false, marked = false;
};

bool MenuInk(const uint8_t* p, int below) { return std::max({p[0], p[1], p[2]}) < below; }

// Opens the menu bar's menu `index` (0 = File) from the document window,
// reads its rows from a screenshot once the pop-up is painted (its frame
// drawn, most of it the menu's light background), and closes it again. No
// rows when no menu came.
std::vector<MenuRow> MenuRows(ProgramSession& session, const std::string& window, int index, const std::string& name)
{
    const std::string id = session.OpenBarMenu(window, index);
    Geometry menu;
    Shot shot;
    const bool painted = !id.empty() && WaitUntil(
        [&] {
            menu = ProgramSession::ClientGeometry(id);
            if (menu.width < 60 || menu.height < 40)
                return false;
            shot = session.Screenshot(name);
            if (!ProgramSession::MenuFramed(shot, menu))
                return false;
            long light = 0;
            for (int y = menu.y; y < menu.y + menu.height; ++y)
                for (int x = menu.x; x < menu.x + menu.width; ++x)
                    light += std::min({ProgramSession::Pixel(shot, x, y)[0], ProgramSession::Pixel(shot, x, y)[1],
                                       ProgramSession::Pixel(shot, x, y)[2]}) >= 232;
            return light * 10 >= long(menu.width) * menu.height * 6;
        },
        std::chrono::seconds(20));
    std::vector<MenuRow> rows;
    if (painted) {
        // Labels start right of the column the check marks take.
        const int labels = menu.x + 26, labelsEnd = menu.x + menu.width / 2;
        int top = -1;
        for (int y = menu.y + 2; y < menu.y + menu.height - 2; ++y) {
            bool ink = false;
            for (int x = labels; x < labelsEnd && !ink; ++x)
                ink = MenuInk(ProgramSession::Pixel(shot, x, y), 200);
            if (ink && top < 0)
                top = y;
            // Separators are thin lines, no row of text.
            if (!ink && top >= 0) {
                if (y - top >= 5)
                    rows.push_back({top, y - 1});
                top = -1;
            }
        }
        for (MenuRow& row : rows)
            for (int y = row.top; y <= row.bottom; ++y) {
                for (int x = labels; x < labelsEnd; ++x)
                    row.enabled = row.enabled || MenuInk(ProgramSession::Pixel(shot, x, y), 110);
                for (int x = menu.x + 4; x < labels - 2; ++x)
                    row.marked = row.marked || MenuInk(ProgramSession::Pixel(shot, x, y), 200);
            }
    }
    ProgramSession::Keys(window, {"Escape", "Escape"}, 120);
    WaitUntil([] { return ProgramSession::FindWindow("^Peltrane$").empty(); }, std::chrono::seconds(20));
    return rows;
}

std::string OnOff(bool enabled) { return enabled ? "enabled" : "disabled"; }

// Undo and Redo (the Edit menu's first two rows) and Revert to Saved (the
// File menu's eighth: New, Open..., Open Recent, Save, Save As..., Export...,
// Export Movie...), as a user sees them: "Undo enabled, Redo disabled,
// Revert disabled".
std::string HistoryItemsShown(ProgramSession& session, const std::string& window, const std::string& name)
{
    const std::vector<MenuRow> edit = MenuRows(session, window, 1, name + "-edit");
    const std::vector<MenuRow> file = MenuRows(session, window, 0, name + "-file");
    if (edit.size() < 2 || file.size() < 8)
        return "menus not read: " + std::to_string(edit.size()) + " and " + std::to_string(file.size()) + " rows";
    return "Undo " + OnOff(edit[0].enabled) + ", Redo " + OnOff(edit[1].enabled) + ", Revert " +
           OnOff(file[7].enabled);
}

// How a toolbar button looks: "enabled" with dark ink, "greyed" with only a
// greyed icon's.
std::string ButtonLook(const Shot& shot, const ToolbarIcons& icons, ToolbarButton button)
{
    int dark = 0, greyed = 0;
    for (int y = icons.y - 9; y <= icons.y + 9; ++y)
        for (int x = icons.x[button] - 9; x <= icons.x[button] + 9; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            dark += IconInk(p);
            greyed += GreyedInk(p);
        }
    return dark >= 10 ? "enabled" : greyed >= 10 ? "greyed" : "not there";
}

// The toolbar's Undo and Redo buttons as a user sees them: "Undo enabled,
// Redo greyed".
std::string HistoryButtonsShown(ProgramSession& session, const ToolbarIcons& icons, const std::string& name)
{
    const Shot shot = session.Screenshot(name);
    return "Undo " + ButtonLook(shot, icons, kUndo) + ", Redo " + ButtonLook(shot, icons, kRedo);
}

// Whether the toolbar's Loop button is lit: blue around its place, where the
// plain button has dark lines on grey.
bool LoopLit(const Shot& shot, const ToolbarIcons& icons)
{
    int blue = 0;
    for (int y = icons.y - 8; y <= icons.y + 8; ++y)
        for (int x = icons.x[kLoop] - 8; x <= icons.x[kLoop] + 8; ++x)
            blue += ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y));
    return blue >= 100;
}

} // namespace

// Undo, Redo and Revert to Saved in the menus, and the toolbar's Undo and
// Redo buttons, follow the document through an edit, its undo and redo, a
// save and an undo after it: each is enabled only when it would change the
// sound, read from screenshots of the open menus (a disabled item's label is
// grey) and of the toolbar (a disabled button's icon is greyed). soxi reads
// what the save wrote.
TEST(ProgramToolbar, UndoRedoAndRevertAreEnabledOnlyWhenTheyWouldAct)
{
    if (!ToolbarToolsThere()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    ToneWithToolbar opened("toolbar-history");
    ASSERT_FALSE(opened.window.empty());
    const std::string& tone = opened.tone;
    ProgramSession& session = opened.session;
    const std::string& window = opened.window;

    struct Step {
        const char* name;
        std::vector<std::string> keys;
        bool modified; // the title's mark once the keys have acted
        const char* shown;
        const char* buttons;
    };
    const Step steps[] = {
        {"just opened", {}, false, "Undo disabled, Redo disabled, Revert disabled", "Undo greyed, Redo greyed"},
        {"an edit", {"ctrl+a", "Delete"}, true, "Undo enabled, Redo disabled, Revert enabled",
         "Undo enabled, Redo greyed"},
        {"undone", {"ctrl+z"}, true, "Undo disabled, Redo enabled, Revert disabled", "Undo greyed, Redo enabled"},
        {"redone", {"ctrl+shift+z"}, true, "Undo enabled, Redo disabled, Revert enabled",
         "Undo enabled, Redo greyed"},
        {"saved", {"ctrl+s"}, false, "Undo enabled, Redo disabled, Revert disabled", "Undo enabled, Redo greyed"},
        {"undone after the save", {"ctrl+z"}, true, "Undo disabled, Redo enabled, Revert enabled",
         "Undo greyed, Redo enabled"},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string name = std::to_string(++n) + "-" + step.name;
        if (!step.keys.empty())
            ProgramSession::Keys(window, step.keys, 120);
        EXPECT_TRUE(WaitUntil([&] {
            return (ProgramSession::WindowName(window).find('*') != std::string::npos) == step.modified;
        })) << ProgramSession::WindowName(window);
        std::string shown;
        EXPECT_TRUE(WaitUntil([&] { return (shown = HistoryItemsShown(session, window, name)) == step.shown; },
                              std::chrono::seconds(30)))
            << shown << "\n" << session.Log();
        std::string buttons;
        EXPECT_TRUE(WaitUntil([&] {
            return (buttons = HistoryButtonsShown(session, opened.view->icons, name + "-toolbar")) == step.buttons;
        })) << buttons;
        if (std::string(step.name) == "saved") {
            EXPECT_EQ("0", RunTool({"soxi", "-s", tone}).out.substr(0, 1)) << "the save wrote the emptied sound";
        }
    }
    session.Kill();
}

// Ctrl+Z pressed on the heels of Ctrl+S, while the save of a long document
// still writes: the undone state is not in the file, so the window stays
// marked modified once the save has ended (which the menus show: Revert to
// Saved then acts), and the next Ctrl+S writes the sound as it was opened.
TEST(ProgramToolbar, AnUndoWhileASaveWritesLeavesTheDocumentModified)
{
    if (!ToolbarToolsThere({"md5sum"})) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    // Five minutes of 24-bit stereo: a save that takes a while to write.
    const std::string sound = scratch / "long.wav", original = scratch / "original.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", sound, "synth", "300", "sine",
                                   "220", "gain", "-12"}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"cp", sound, original}), "");
    const std::string before = FileMd5(sound);

    ProgramSession session(scratch.Path(), {"undo-while-saving"});
    ASSERT_TRUE(session.HasDisplay());
    std::optional<ToolbarView> view;
    const std::string window = OpenWithToolbar(session, sound, "^long\\.wav", view);
    ASSERT_FALSE(window.empty());
    ClickIcon(*view, kNormalize);
    ASSERT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') != std::string::npos; }))
        << session.Log();

    ProgramSession::Keys(window, {"ctrl+s", "ctrl+z"}, 20);
    ASSERT_TRUE(WaitUntil([&] { return FileMd5(sound) != before; })) << "Save wrote nothing\n" << session.Log();
    // The save's end reaches the window a moment after its file is in place:
    // from then on Revert to Saved acts (the file holds the normalized sound).
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] {
        return (shown = HistoryItemsShown(session, window, "after-save")) ==
               "Undo disabled, Redo enabled, Revert enabled";
    }, std::chrono::seconds(60))) << shown << "\n" << session.Log();
    EXPECT_NE(std::string::npos, ProgramSession::WindowName(window).find('*'))
        << "the undone document looks saved\n" << session.Log();

    ProgramSession::Keys(window, {"ctrl+s"});
    EXPECT_TRUE(WaitUntil([&] { return LargestDifference(sound, original) == 0.0; }))
        << "the second save did not write the undone sound\n" << session.Log();
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') == std::string::npos; }))
        << ProgramSession::WindowName(window);
}

// A step the engine was given straight from a script (as a journal restores
// them), with no name in the menus' history: Undo takes it back, Redo brings
// it again, and Save writes it (sox reverses the tone the same way).
TEST(ProgramToolbar, AStepGivenByAScriptIsUndoneAndRedone)
{
    if (!ToolbarToolsThere()) {
        GTEST_SKIP() << "Xvfb, xdotool, xwininfo, ffmpeg, sox, ImageMagick and tesseract are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    const std::string reversed = scratch / "reversed.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "2", "sine", "440",
                                   "fade", "t", "2", "gain", "-12"}),
              "");
    ASSERT_EQ(0, RunTool({"sox", tone, reversed, "reverse"}).exitCode);
    ProgramSession session(scratch.Path(), {"toolbar-script-step"});
    ASSERT_TRUE(session.HasDisplay());
    PNTest::EditsDriver driver(scratch / "driver");
    const std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(driver.Ask("(add-effect current-document-number (reverse-effect (current-effect current-document-number)))"));
    // The driver's polling keeps the main loop from drawing the menus.
    ASSERT_TRUE(driver.Ask("(edits-test-stop)"));

    struct Step {
        const char* name;
        std::vector<std::string> keys;
        const char* shown;
    };
    const Step steps[] = {
        {"given", {}, "Undo enabled, Redo disabled, Revert enabled"},
        {"undone", {"ctrl+z"}, "Undo disabled, Redo enabled, Revert disabled"},
        {"redone", {"ctrl+shift+z"}, "Undo enabled, Redo disabled, Revert enabled"},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.keys.empty())
            ProgramSession::Keys(window, step.keys, 120);
        std::string shown;
        EXPECT_TRUE(WaitUntil([&] {
            return (shown = HistoryItemsShown(session, window, std::to_string(++n) + "-" + step.name)) == step.shown;
        }, std::chrono::seconds(30))) << shown << "\n" << session.Log();
    }
    const std::string before = FileMd5(tone);
    ProgramSession::Keys(window, {"ctrl+s"}, 120);
    ASSERT_TRUE(WaitUntil([&] { return FileMd5(tone) != before; })) << "Save wrote nothing\n" << session.Log();
    EXPECT_TRUE(WaitUntil([&] { return LargestDifference(tone, reversed) < 0.0001; })) << "not the reversed tone";
    session.Kill();
}

// Loop, started and stopped by its shortcut, by its toolbar button and by
// Shift+Space, and started by a script that calls the player itself (stopped
// then by Space), shows while the document loops (the JACK dummy server plays
// it): the button lit and a check mark at Transport › Loop (the menu's second
// row); neither stays once it stops.
TEST(ProgramToolbar, LoopShowsWhileItLoopsInTheMenuAndOnItsButton)
{
    if (!ToolbarToolsThere({"jackd"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, ImageMagick, tesseract and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440",
                                   "gain", "-12"}),
              "");
    PNTest::JackDummyServer jack;
    ASSERT_TRUE(jack.Running());
    ProgramSession session(scratch.Path(), {"toolbar-loop"});
    ASSERT_TRUE(session.HasDisplay());
    PNTest::EditsDriver driver(scratch / "driver");
    std::optional<ToolbarView> view;
    const std::string window = OpenWithToolbar(session, tone, "^tone\\.wav", view, {PNTest::EditsDriver::Script()});
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(LoopLit(view->shot, view->icons));

    struct Way {
        const char* name;
        const char* shots; // the screenshots' names begin with it
        std::function<void(bool looping)> press;
    };
    const Way ways[] = {
        // First: the driver's polling keeps the main loop from drawing the
        // menus, so it is stopped once it has started the player.
        {"a script's start-playing", "script",
         [&](bool looping) {
             if (looping) {
                 EXPECT_EQ(driver.Ask("(start-playing current-document-number #t)"), "#<unspecified>");
                 EXPECT_TRUE(driver.Ask("(edits-test-stop)"));
             } else {
                 ProgramSession::Keys(window, {"space"}, 120);
             }
         }},
        {"Ctrl+L", "key", [&](bool) { ProgramSession::Keys(window, {"ctrl+l"}, 120); }},
        {"the toolbar button", "button", [&](bool) { ClickIcon(*view, kLoop); }},
        {"Shift+Space", "space", [&](bool) { ProgramSession::Keys(window, {"shift+space"}, 120); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const bool looping : {true, false}) {
            way.press(looping);
            const std::string state = std::string(way.shots) + (looping ? "-looping" : "-stopped");
            EXPECT_TRUE(WaitUntil([&] { return LoopLit(session.Screenshot(state), view->icons) == looping; }))
                << "the button " << (looping ? "is not lit" : "stays lit") << "\n" << session.Log();
            std::vector<MenuRow> rows;
            EXPECT_TRUE(WaitUntil([&] {
                rows = MenuRows(session, window, 3, state + "-menu");
                return rows.size() >= 2 && rows[1].marked == looping;
            })) << "Loop's mark: " << (rows.size() >= 2 ? rows[1].marked : false);
            if (looping) {
                EXPECT_FALSE(rows.empty() || rows[0].enabled) << "Play is disabled while the loop plays";
            }
        }
    }
    session.Kill();
}

// The status bar names the document's rate and channels, and its bit depth
// only where the file has one (ffprobe's bits per sample): a lossy file shows
// none, never "0-bit". tesseract reads the status bar.
TEST(ProgramToolbar, TheStatusBarGivesABitDepthOnlyWhereTheFileHasOne)
{
    if (!ToolbarToolsThere({"ffprobe"})) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, ffprobe, sox, ImageMagick and tesseract are needed";
    }
    struct Case {
        const char* file;
        std::vector<std::string> codec; // ffmpeg's options for it
        const char* shown;
    };
    const Case cases[] = {
        {"tone.wav", {"-c:a", "pcm_s16le", "-ac", "1", "-ar", "22050"}, "22050 Hz, mono, 16-bit"},
        {"tone.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", "-ac", "2", "-ar", "48000"},
         "48000 Hz, stereo, 24-bit"},
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-ac", "2", "-ar", "44100"}, "44100 Hz, stereo"},
        {"tone.m4a", {"-c:a", "aac", "-b:a", "128k", "-ac", "2", "-ar", "44100"}, "44100 Hz, stereo"},
        {"tone.opus", {"-c:a", "libopus", "-b:a", "96k", "-ac", "1", "-ar", "48000"}, "48000 Hz, mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        const std::string file = scratch / c.file;
        std::vector<std::string> make{"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000:duration=2"};
        make.insert(make.end(), c.codec.begin(), c.codec.end());
        make.push_back(file);
        ASSERT_EQ(PNTest::MakeFixture(make), "");
        // What the file holds, by ffprobe: the depth shown is its bits per
        // sample, none when it has none.
        const std::string probed = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                            "stream=sample_rate,channels,bits_per_sample,bits_per_raw_sample", "-of",
                                            "default=nw=1:nk=1", file})
                                       .out;
        std::istringstream fields(probed);
        std::string rate, channels, bits, rawBits;
        fields >> rate >> channels >> bits >> rawBits;
        const int depth = std::max(std::atoi(bits.c_str()), std::atoi(rawBits.c_str()));
        EXPECT_EQ(std::string(c.shown),
                  rate + " Hz, " + (channels == "1" ? "mono" : "stereo") +
                      (depth > 0 ? ", " + std::to_string(depth) + "-bit" : ""))
            << probed;

        ProgramSession session(scratch.Path(), {"toolbar-status"});
        ASSERT_TRUE(session.HasDisplay());
        std::optional<ToolbarView> view;
        const std::string window = OpenWithToolbar(session, file, std::string("^") + c.file, view);
        ASSERT_FALSE(window.empty());
        const PNTest::Pattern format(R"(\d+ Hz, \w+(, \d+-bit)?)");
        std::string read;
        EXPECT_TRUE(WaitUntil([&] {
            session.Screenshot("status");
            const Geometry bar{view->client.x, view->client.y + view->client.height - 26, view->client.width, 26};
            read = ReadText(session.Folder() + "/status.png", bar, "bar", format);
            std::vector<std::string> found;
            return format.Search(read, &found) && found[0] == c.shown;
        }, std::chrono::seconds(20))) << "read: " << read;
        EXPECT_EQ(std::string::npos, read.find("0-bit")) << read;
        session.Kill();
    }
}
