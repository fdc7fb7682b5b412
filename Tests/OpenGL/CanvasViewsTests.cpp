// The canvas's small views without a display: the split bars' size rule and
// drags, the dB ruler's zoom gestures and labels, the level meter's readings
// and texts, and the markers strip's mouse gestures, fed through the view
// manager in canvas coordinates.

#include "OpenGL/support/RecordingPainter.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/PeakMeter.h"
#include "OpenGL/Separator.h"
#include "OpenGL/VerticalRuler.h"
#include "Utils/Assert.h"
#include "Utils/Clock.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Couples a view manager with a painter that records what is drawn, so tests can send the mouse in
// through the manager and read back either a view's state or the recorded texts and shapes. The
// loop scope is declared first, so it exists before the manager is built and is torn down after
// it.
struct Canvas {
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager{[] {}};
    PNTest::TextPainter painter;

    explicit Canvas(double scale = 1.0) { manager.SetScaleFactor(scale); }
    // Starts from an empty recording and marks the view dirty, so DrawIfNeeded has a reason to run
    // even when no setter was called. The painter is installed only for the length of the call, so
    // what is recorded afterwards belongs to this one draw.
    void Draw(PN::OGLView& view)
    {
        painter.Clear();
        manager.SetPainter(&painter);
        view.SetNeedsDisplay();
        view.DrawIfNeeded();
        manager.SetPainter(nullptr);
    }
};

TEST(Separator, SizeFollowsLimitsAndSnap)
{
    // The rows pin three rules. A request under half the minimum collapses to 0 and one from half
    // up to the minimum becomes the minimum: with 50, 24 gives 0 and 25 gives 50. A request at
    // most 10 away from the snap size takes it: 112, 129 and 205 snap, while 131 is 11 away from
    // 120 and stays. When the minimum exceeds the maximum no size is allowed, so 40, 80 and 300
    // all give 0.
    struct Case {
        int minimum, maximum, snap, requested, want;
    };
    const Case cases[] = {
        {50, 200, 0, 20, 0},     {50, 200, 0, 30, 50},   {50, 200, 0, 300, 200}, {50, 200, 0, 24, 0},
        {50, 200, 0, 25, 50},    {50, 200, 120, 112, 120}, {50, 200, 120, 131, 131}, {50, 200, 120, 129, 120},
        {50, 200, 195, 205, 195}, {100, 50, 0, 80, 0},    {100, 50, 0, 40, 0},    {100, 50, 0, 300, 0},
    };
    for (const Case& c : cases) {
        // A new separator for each row keeps one row's limits and size out of the next. The limits
        // go in before the request, so the request is judged against them.
        PN::Separator s([] {});
        s.SetMinimumSize(c.minimum);
        s.SetMaximumSize(c.maximum);
        s.SetSnapSize(c.snap);
        s.SetRequestedSize(c.requested);
        EXPECT_EQ(s.Size(), c.want) << "min " << c.minimum << " max " << c.maximum << " snap " << c.snap
                                     << " requested " << c.requested;
    }
}

TEST(Separator, CursorFollowsOrientation)
{
    // One object is resized from tall to wide, which shows that the cursor number follows the
    // current width and height and is not fixed when the bar is built.
    PN::Separator s([] {});
    s.SetSize(10, 300);
    EXPECT_EQ(s.Cursor(), 9);
    s.SetSize(300, 10);
    EXPECT_EQ(s.Cursor(), 10);
}

TEST(Separator, DragCollapsesAndTheAnchorStaysWithTheBar)
{
    struct Case {
        double scale;
    };
    // The same drag runs at both scales because a size counts layout pixels while the mouse
    // reports canvas pixels; the result must be the same once the distance is divided by the
    // scale.
    for (const Case& c : {Case{1.0}, Case{2.0}}) {
        Canvas canvas(c.scale);
        int moves = 0;
        PN::Separator meter([&] { ++moves; });
        meter.SetOrigin(500, 0);
        meter.SetSize(10, 300);
        canvas.manager.AddView(&meter);
        // Turns layout pixels into canvas pixels: 60 layout pixels are 60 canvas pixels at scale 1
        // and 120 at scale 2.
        const int s = int(c.scale);
        // Down at 505; each step right shrinks the meter on the right.
        canvas.manager.MouseDown(505, 150, 0);
        canvas.manager.MouseMoved(505 + 60 * s, 150, 0); // 100 − 60 = 40: below the minimum
        EXPECT_EQ(meter.Size(), 50) << "scale " << c.scale;
        // The anchor moved 50 layout pixels with the bar: another 30 gives 20, collapsed.
        canvas.manager.MouseMoved(505 + 80 * s, 150, 0);
        EXPECT_EQ(meter.Size(), 0) << "scale " << c.scale;
        // Back by 30 from where it stopped (anchor at 505 + 100): 30 → the minimum.
        canvas.manager.MouseMoved(505 + 70 * s, 150, 0);
        EXPECT_EQ(meter.Size(), 50) << "scale " << c.scale;
        canvas.manager.MouseUp(505 + 70 * s, 150, 0);
        // Far to the left of the bar, where a drag still in progress would make the meter much
        // larger.
        canvas.manager.MouseMoved(100, 150, 0);
        EXPECT_EQ(meter.Size(), 50) << "no drag after the release";
        // One callback for each of the three size changes; the press, the release and the move
        // after it add none.
        EXPECT_EQ(moves, 3);
        canvas.manager.RemoveView(&meter);
    }
}

TEST(Separator, HorizontalBarGrowsTheOverviewWhenDraggedDown)
{
    Canvas canvas;
    PN::Separator bar([] {});
    bar.SetOrigin(0, 300);
    bar.SetSize(800, 10);
    canvas.manager.AddView(&bar);
    canvas.manager.MouseDown(400, 305, 0);
    // Canvas y runs upward, so going from 305 to 285 is 20 pixels down. The size starts at 100
    // here too, and those 20 pixels are added to it, where the upright bar subtracted its movement
    // to the right.
    canvas.manager.MouseMoved(400, 285, 0);
    EXPECT_EQ(bar.Size(), 120);
    canvas.manager.MouseUp(400, 285, 0);
    canvas.manager.RemoveView(&bar);
}

// The ruler is built on the two trackable values, so both are declared before it and outlive it.
// The destructor body runs before any member is destroyed, so the manager lets go of the ruler
// while the ruler still exists. A ruler 420 high has a span of 400 for its lanes.
struct RulerScene {
    Canvas canvas;
    PN::TrackableValue<double> zoom{1.0};
    PN::TrackableValue<bool> manual{false};
    PN::VerticalRuler ruler{60, 420, zoom, manual};
    RulerScene() { canvas.manager.AddView(&ruler); }
    ~RulerScene() { canvas.manager.RemoveView(&ruler); }
};

TEST(VerticalRuler, DragsChangeTheZoom)
{
    // Each pixel upward multiplies the zoom by 1.02 and each pixel downward divides it, starting
    // from the zoom at the press: 10 up from 4 gives about 4.88. Three pixels from 1.0 would give
    // about 1.06, which is near enough to 1 to be pulled back to exactly 1. Modifier 16 marks a
    // double click; it sets the zoom to 1 first, so 35 up from 4 ends near 2 and not near 8.
    struct Case {
        const char* name;
        double initial;
        PN::Modifiers modifiers;
        int dy;
        double want;
    };
    const Case cases[] = {
        {"35 up", 1.0, 0, 35, std::pow(1.02, 35)},
        {"3 up snaps back", 1.0, 0, 3, 1.0},
        {"35 down", 1.0, 0, -35, std::pow(1.02, -35)},
        {"from 4", 4.0, 0, 10, 4 * std::pow(1.02, 10)},
        {"double click resets, then drags", 4.0, 16, 35, std::pow(1.02, 35)},
        {"clamped high", 1.0, 0, 2000, PN::VerticalRuler::kMaximumZoom},
        {"clamped low", 1.0, 0, -2000, PN::VerticalRuler::kMinimumZoom},
    };
    for (const Case& c : cases) {
        RulerScene scene;
        scene.zoom.Set(c.initial);
        std::vector<bool> flags;
        // Registered after the initial zoom is set and before the press, so the list holds just
        // what the gesture causes: manual goes on at the press and off at the release, with
        // nothing repeated during the move.
        scene.manual.Observe([&](bool on) { flags.push_back(on); });
        scene.canvas.manager.MouseDown(30, 100, c.modifiers);
        scene.canvas.manager.MouseMoved(30, 100 + c.dy, 0);
        EXPECT_DOUBLE_EQ(scene.zoom.Get(), c.want) << c.name;
        scene.canvas.manager.MouseUp(30, 100 + c.dy, 0);
        EXPECT_EQ(flags, (std::vector<bool>{true, false})) << c.name;
    }
}

// The unit caption is left out because std::stoi throws on text that doesn't start with a number.
// Labels keep the order in which they were drawn.
std::vector<int> Labels(const PNTest::TextPainter& painter)
{
    std::vector<int> out;
    for (const auto& t : painter.texts)
        if (t.text != "dB")
            out.push_back(std::stoi(t.text));
    return out;
}

TEST(VerticalRuler, LabelsFollowTheZoom)
{
    RulerScene scene;
    scene.canvas.Draw(scene.ruler);
    EXPECT_TRUE(scene.canvas.painter.HasText("dB"));
    std::vector<int> labels = Labels(scene.canvas.painter);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), 0) << "the lane edge is full scale";
    for (int v : labels)
        EXPECT_TRUE(v <= 0 && v % 3 == 0) << v;
    // The topmost "0" sits just under the lane's top edge (span 400, one lane).
    for (const auto& t : scene.canvas.painter.texts)
        if (t.text == "0" && t.y > 200) {
            // The lane's centre is at 200, so the filter on y keeps the zero of the upper half and
            // leaves out the mirrored lower half.
            EXPECT_EQ(t.y, 400 + 1 - 13);
        }

    // At zoom 10 the lane edge stands for an amplitude of 1/10, and 20·log10(0.1) is −20 dB, so no
    // louder label may remain.
    scene.zoom.Set(10.0);
    scene.canvas.Draw(scene.ruler);
    labels = Labels(scene.canvas.painter);
    ASSERT_FALSE(labels.empty());
    for (int v : labels)
        EXPECT_LE(v, -20) << "above the lane edge at zoom 10";

    // Nothing changed since: nothing drawn.
    scene.canvas.Draw(scene.ruler);
    // The draw before this one cleared the recording and marked the ruler dirty, yet no text may
    // appear: the ruler itself has to notice that neither zoom nor layout changed.
    scene.ruler.Draw();
    EXPECT_TRUE(scene.canvas.painter.texts.empty());
}

TEST(VerticalRuler, OneBoundaryLineBetweenTwoLanes)
{
    struct Case {
        int channels;
        int lines;
    };
    // N lanes share N − 1 inner boundaries, so a single channel has none.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 3}}) {
        RulerScene scene;
        scene.ruler.SetChannelCount(c.channels);
        scene.canvas.Draw(scene.ruler);
        int lines = 0;
        for (const auto& r : scene.canvas.painter.rects)
            if (r.r == 0.25f && r.x0 == 0 && r.x1 == 60) {
                ++lines;
                // The line's upper edge must fall on a multiple of the lane height. With four
                // channels that is 100, 200 or 300, and each of them times 4 divides evenly by
                // 400.
                EXPECT_EQ((r.y1 * c.channels) % 400, 0) << "boundary at a lane edge";
            }
        EXPECT_EQ(lines, c.lines) << c.channels << " channels";
    }
}

// The time in seconds that FakeNow reports. It is global and keeps its value between tests, so
// MeterScene sets it back to 100 every time.
double gNow = 0;
double FakeNow()
{
    return gNow;
}

// Puts the meter on a clock that moves only when a test says so, which makes the fall and the hold
// exact. FakeNow is installed for the whole process, so the destructor has to take it out again
// before another test runs.
struct MeterScene {
    Canvas canvas;
    PN::PeakMeter meter{80, 300};
    explicit MeterScene(double scale = 1.0) : canvas(scale)
    {
        PN::SetNowSecondsSource(&FakeNow);
        gNow = 100;
        canvas.manager.AddView(&meter);
    }
    ~MeterScene()
    {
        canvas.manager.RemoveView(&meter);
        PN::SetNowSecondsSource(nullptr);
    }
    // The clock is set before the values arrive, because the meter measures its fall and its hold
    // by the time of each call. The loudness list is made as long as the peaks, as SetValues
    // requires.
    void Feed(double at, std::vector<float> peaks, PN::LoudnessMode mode = PN::LoudnessMode(0))
    {
        gNow = at;
        meter.SetValues(peaks, std::vector<float>(peaks.size(), 0.01f), mode);
    }
};

TEST(PeakMeter, BarFallsAndTheHoldLastsTwoSeconds)
{
    MeterScene scene;
    scene.Feed(100, {1.0f});
    scene.Feed(100.5, {0.0f});
    // Half a second after full scale the bar stands at 0.02 to the power 0.5, about 0.141 or −17
    // dB. That fits a fall by a factor of 50 each second.
    EXPECT_NEAR(scene.meter.DisplayedPeak(0), std::sqrt(0.02), 1e-5);
    EXPECT_EQ(scene.meter.HeldPeak(0), 1.0f);
    scene.Feed(102.0, {0.0f});
    EXPECT_EQ(scene.meter.HeldPeak(0), 1.0f) << "exactly 2 s: still held";
    // Silence takes more than zero input: the held peak is still 1 at this moment, so the meter
    // has something left to show.
    EXPECT_FALSE(scene.meter.IsSilent());
    scene.Feed(102.01, {0.0f});
    EXPECT_EQ(scene.meter.HeldPeak(0), 0.0f);
    scene.Feed(110, {0.0f});
    EXPECT_TRUE(scene.meter.IsSilent());
    // A higher peak jumps up at once.
    scene.Feed(110.1, {0.5f});
    EXPECT_EQ(scene.meter.DisplayedPeak(0), 0.5f);
}

TEST(PeakMeter, WidthsFollowChannelsAndScale)
{
    // At scale 1 the preferred width is 20 plus 28 a channel, and the minimum is 20 plus 9 a
    // channel. The maximum is twice the preferred width but at least 55: two channels give 2 · 76
    // = 152, while none would give 40 and get 55. Scale 2 doubles every width.
    struct Case {
        double scale;
        int channels, preferred, minimum, maximum;
    };
    const Case cases[] = {
        {1, 0, 20, 20, 55}, {1, 2, 76, 38, 152}, {2, 2, 152, 76, 304}, {2, 0, 40, 40, 110}, {1, 1, 48, 29, 96},
    };
    for (const Case& c : cases) {
        MeterScene scene(c.scale);
        scene.meter.SetChannelCount(c.channels);
        EXPECT_EQ(scene.meter.PreferredWidth(), c.preferred) << c.channels << " at " << c.scale;
        EXPECT_EQ(scene.meter.MinimumWidth(), c.minimum) << c.channels << " at " << c.scale;
        EXPECT_EQ(scene.meter.MaximumWidth(), c.maximum) << c.channels << " at " << c.scale;
    }
}

TEST(PeakMeter, PeakTexts)
{
    // Small values keep two decimals and the ones beyond −12 keep one, so −3.456 reads −3.46 and
    // −12.34 reads −12.3. Full scale has no decimals at all, and −0.005 is close enough to read as
    // a plain 0 without a sign.
    struct Case {
        double db;
        const char* text;
    };
    const Case cases[] = {{0, "0"},          {-0.005, "0"},       {20 * std::log10(0.5), "-6.02"},
                          {-3.456, "-3.46"}, {-12.34, "-12.3"},  {-0.05, "-0.05"},
                          {-0.567, "-0.57"}, {-60.4, "-60.4"}};
    for (const Case& c : cases)
        EXPECT_EQ(PN::PeakMeter::PeakText(c.db), c.text) << c.db;
}

TEST(PeakMeter, DrawnTexts)
{
    // Modes 0 and 1 select the RMS and LUFS captions, and any value the meter doesn't know shows
    // question marks. Two channels prefer a width of 76, so at 60 the numbers above the columns
    // are dropped while the scale's own labels, such as −6, stay.
    struct Case {
        const char* name;
        std::vector<float> peaks;
        int width;
        int mode;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"full scale", {1.0f}, 80, 0, {"0", "RMS", "-6", "-60"}, {"LUFS"}},
        {"half", {0.5f}, 80, 1, {"-6.02", "LUFS"}, {"RMS"}},
        {"unknown mode", {0.5f}, 80, 2, {"???"}, {"RMS", "LUFS"}},
        {"narrow: no channel numbers", {0.5f, 0.5f}, 60, 0, {"-6"}, {"-6.02"}},
        {"zero channels", {}, 80, 0, {"-inf", "RMS"}, {}},
    };
    for (const Case& c : cases) {
        MeterScene scene;
        scene.meter.SetSize(c.width, 300);
        scene.Feed(100, c.peaks, PN::LoudnessMode(c.mode));
        scene.canvas.Draw(scene.meter);
        for (const std::string& t : c.present)
            EXPECT_TRUE(scene.canvas.painter.HasText(t)) << c.name << ": " << t;
        for (const std::string& t : c.absent)
            EXPECT_FALSE(scene.canvas.painter.HasText(t)) << c.name << ": " << t;
    }
}

TEST(PeakMeter, SegmentsLitUpToThePeak)
{
    // 300 high at scale 1: bar from 30 to 285, pitch 5: 51 segments.
    const int n = (285 - 30) / 5;
    for (float peak : {1.0f, 0.5f, 0.1f, 0.001f, 0.0f}) {
        MeterScene scene;
        scene.Feed(100, {peak});
        scene.canvas.Draw(scene.meter);
        // A peak of 0 gives minus infinity here, so no segment's threshold is at or below it and
        // the whole bar must be dim.
        const double level = 20 * std::log10(double(peak));
        int lit = 0, checked = 0;
        for (const auto& r : scene.canvas.painter.rects) {
            // Segments are recognised by shape alone: 3 high and starting on the 5-pixel pitch
            // from 30. Every other rectangle the meter draws is passed over.
            if (r.y1 - r.y0 != 3 || r.y0 < 30 || (r.y0 - 30) % 5 != 0)
                continue;
            const int i = (r.y0 - 30) / 5;
            // The scale runs from −60 dB at the bottom to 0 at the top along a square root, which
            // gives the loud end more room. Segment 0 starts at −60 and segment 1 already at about
            // −51.6. A peak of 0.5, at −6.02 dB, lights segments 0 to 41.
            const double lo = 60 * std::sqrt(double(i) / n) - 60;
            // Lit and dim segments differ in blue whatever their hue, so this one channel tells
            // them apart.
            const bool on = r.b != 0.0625f;
            EXPECT_EQ(on, lo <= level) << "peak " << peak << " segment " << i;
            lit += on;
            ++checked;
        }
        // Guards the filter above: if the segments moved or changed height, the loop would check
        // nothing and pass.
        EXPECT_EQ(checked, n) << peak;
        if (peak == 1.0f) {
            EXPECT_EQ(lit, n) << "full scale lights every segment";
        }
    }
}

TEST(PeakMeter, MismatchedSizesAreReportedAndFollowThePeaks)
{
    std::vector<std::string> reports;
    PN::SetAssertionHandler([&](const PN::AssertionContext& c) { reports.push_back(c.Describe()); });
    MeterScene scene;
    scene.meter.SetValues({0.5f, 0.5f, 0.5f}, {0.1f}, PN::LoudnessMode(0));
    // The handler refers to a local list, so it is removed before the ASSERT below, which can
    // leave the function early.
    PN::SetAssertionHandler(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("peaks.size() == leq.size()"), std::string::npos);
    EXPECT_EQ(scene.meter.ChannelCount(), 3);
    // Three channels with a single loudness value must still draw without reading past the shorter
    // list.
    scene.canvas.Draw(scene.meter);
}

// Records what the strip reports through its callbacks. The lists, the flag and the two trackable
// values are declared before the strip because it refers to them, and playing is asked for through
// a lambda, so a test can change it after construction.
struct StripScene {
    Canvas canvas;
    PN::TrackableValue<PN::Markers> markers;
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(0, {0})};
    std::vector<int> edits;
    std::vector<PN::MarkersView::MarkerEdition> reports;
    bool playing = false;
    PN::MarkersView strip{markers, cursor, [this](int i) { edits.push_back(i); },
                          [this](PN::MarkersView::MarkerEdition e) { reports.push_back(e); },
                          [this] { return playing; }};

    // 100 frames a pixel; the strip 1000 × 30 at the canvas's origin.
    explicit StripScene(std::vector<PN::Marker> list)
    {
        markers.Set(PN::Markers(list, false));
        strip.SetSize(1000, 30);
        strip.SetPixelsPerFrame(0.01);
        canvas.manager.AddView(&strip);
    }
    ~StripScene() { canvas.manager.RemoveView(&strip); }
    // The first point is the press, the later ones are moves, and the release happens at the last
    // point. A single point is therefore a plain click, and the list must not be empty.
    void Drag(std::vector<std::pair<int, int>> points, PN::Modifiers modifiers = 0)
    {
        canvas.manager.MouseDown(points.front().first, points.front().second, modifiers);
        for (size_t i = 1; i < points.size(); ++i)
            canvas.manager.MouseMoved(points[i].first, points[i].second, modifiers);
        canvas.manager.MouseUp(points.back().first, points.back().second, modifiers);
    }
    // Spells the markers in list order, so one comparison covers names, positions and sorting.
    std::string List() const
    {
        std::string out;
        for (const PN::Marker& m : markers->List())
            out += m.Name() + "@" + std::to_string(m.Position()) + " ";
        return out;
    }
};

TEST(MarkersView, Gestures)
{
    using E = PN::MarkersView::MarkerEdition;
    // A new marker takes the first free number, hence Marker 2 beside an existing Marker 1. A
    // press 3 pixels off a flag keeps that offset: dragging from 103 to 153 moves A by 50 pixels
    // to 15000, not to 15300. A 7-pixel move is still a click. The strip is 30 high and has a
    // margin of 40 above and below, so y 69 keeps the marker, while 70 and −41 remove it.
    struct Case {
        const char* name;
        bool playing;
        std::vector<std::pair<int, int>> points;
        const char* list;
        // The cursor follows the marker being added, clicked or dragged, but stays put during
        // playback. Dragging off the right edge still leaves it at 100000, the last place dragged
        // to.
        PN::SampleTime cursor;
        // One report for the whole gesture, judged by its outcome. A marker dragged away and back
        // to its start counts as unchanged, so nothing is reported.
        std::vector<E> reports;
    };
    // "A" at x 100, "Marker 1" at x 400, a speech marker at x 600; the cursor at 0.
    const Case cases[] = {
        {"click beside adds", false, {{300, 5}}, "A@10000 Marker 2@30000 Marker 1@40000 \"hi@60000 ", 30000, {E::added}},
        {"click beside while playing", true, {{300, 5}}, "A@10000 Marker 2@30000 Marker 1@40000 \"hi@60000 ", 0,
         {E::added}},
        {"click on a marker", false, {{103, 5}, {110, 5}}, "A@10000 Marker 1@40000 \"hi@60000 ", 10000, {}},
        {"drag moves", false, {{103, 5}, {153, 5}}, "A@15000 Marker 1@40000 \"hi@60000 ", 15000, {E::moved}},
        {"drag while playing", true, {{103, 5}, {153, 5}}, "A@15000 Marker 1@40000 \"hi@60000 ", 0, {E::moved}},
        {"drag back restores", false, {{103, 5}, {153, 5}, {103, 5}}, "A@10000 Marker 1@40000 \"hi@60000 ", 10000, {}},
        {"drag past a neighbour", false, {{100, 5}, {500, 5}}, "Marker 1@40000 A@50000 \"hi@60000 ", 50000,
         {E::moved}},
        {"drag below removes", false, {{100, 5}, {100, -41}}, "Marker 1@40000 \"hi@60000 ", 10000, {E::removed}},
        {"drag above removes", false, {{100, 5}, {100, 30 + 40}}, "Marker 1@40000 \"hi@60000 ", 10000, {E::removed}},
        {"just inside keeps", false, {{100, 5}, {100, 30 + 39}}, "A@10000 Marker 1@40000 \"hi@60000 ", 10000, {}},
        {"off the right edge", false, {{400, 5}, {1000, 5}}, "A@10000 \"hi@60000 ", 100000, {E::removed}},
        {"speech marker is not hit", false, {{600, 5}}, "A@10000 Marker 1@40000 Marker 2@60000 \"hi@60000 ", 60000,
         {E::added}},
    };
    for (const Case& c : cases) {
        StripScene scene({{10000, "A"}, {40000, "Marker 1"}, {60000, "\"hi"}});
        scene.playing = c.playing;
        scene.Drag(c.points);
        EXPECT_EQ(scene.List(), c.list) << c.name;
        EXPECT_EQ(scene.cursor->Position(), c.cursor) << c.name;
        EXPECT_EQ(scene.reports, c.reports) << c.name;
    }
}

TEST(MarkersView, ClickBesideHighlightsTheNewMarker)
{
    StripScene scene({{10000, "A"}, {40000, "B"}});
    scene.canvas.manager.MouseDown(300, 5, 0);
    // Checked before the release, because the marker is already added and highlighted at the
    // press. It lands between A and B and so gets index 1.
    EXPECT_EQ(scene.strip.HighlightedIndex(), 1);
    EXPECT_EQ(scene.markers->At(1).Name(), "Marker 1");
    scene.canvas.manager.MouseUp(300, 5, 0);
    // Someone else shortens the list: the highlight goes.
    scene.markers.Set(PN::Markers({{5, "X"}}, false));
    EXPECT_EQ(scene.strip.HighlightedIndex(), -1);
}

TEST(MarkersView, HitTestPicksTheNearestFlag)
{
    // Between two flags the nearer one wins: 101 is 1 pixel from A and 2 from B, and at 102 it is
    // the other way round. The pair is hit from 86 to 117, which is 14 pixels beyond the outer
    // flags. The flag at 300, with its longer label, is still hit 23 pixels to its right.
    struct Case {
        int x, y, want;
    };
    // Flags at x 100, 103 and 300; labels 7 pixels a letter.
    const Case cases[] = {
        {101, 5, 0}, {102, 5, 1}, {115, 5, 1}, {117, 5, 1}, {118, 5, -1}, {86, 5, 0}, {85, 5, -1},
        {300, 10, 2}, {323, 20, 2}, {324, 20, -1}, {286, 20, 2}, {284, 20, -1}, {600, 5, -1},
    };
    StripScene scene({{10000, "A"}, {10300, "B"}, {30000, "Long"}});
    scene.canvas.Draw(scene.strip);
    for (const Case& c : cases)
        EXPECT_EQ(scene.strip.HitTest(scene.markers.Get(), c.x, c.y), c.want) << c.x << "," << c.y;
    // Equal distances: the first.
    StripScene tie({{10000, "A"}, {10200, "B"}});
    EXPECT_EQ(tie.strip.HitTest(tie.markers.Get(), 101, 5), 0);
}

TEST(MarkersView, DoubleClickOpensTheMarker)
{
    StripScene scene({{10000, "A"}, {40000, "B"}});
    scene.canvas.manager.MouseDown(400, 5, 16);
    scene.canvas.manager.MouseUp(400, 5, 16);
    // No flag is near 700. A plain click here would add a marker, but a double click must neither
    // add one nor open an editor.
    scene.canvas.manager.MouseDown(700, 5, 16);
    scene.canvas.manager.MouseUp(700, 5, 16);
    EXPECT_EQ(scene.edits, std::vector<int>{1});
    EXPECT_TRUE(scene.reports.empty());
    EXPECT_EQ(scene.markers->Size(), 2);
}

TEST(MarkersView, HighlightedMarkerIsDrawnLast)
{
    StripScene scene({{10000, "A"}, {40000, "B"}, {60000, "\"speech"}, {70000, "C"}});
    // Moving without a button pressed is enough to highlight the flag under the mouse.
    scene.canvas.manager.MouseMoved(400, 5, 0);
    ASSERT_EQ(scene.strip.HighlightedIndex(), 1);
    scene.canvas.Draw(scene.strip);
    std::vector<std::string> order;
    for (const auto& t : scene.canvas.painter.texts)
        order.push_back(t.text);
    // B leaves its place in the list and comes last, so its flag and label lie over the
    // neighbours. The marker whose name begins with a quotation mark isn't drawn at all.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));
    ASSERT_EQ(scene.canvas.painter.polygons.size(), 3u);
    // The triangle stands on its tip at the marker's x, with its 10-pixel base 10 pixels higher.
    EXPECT_EQ(scene.canvas.painter.polygons.back(), (std::vector<float>{400, 0, 405, 10, 395, 10}));
}

TEST(MarkersView, FrameAndPixelConversions)
{
    // Below one pixel a frame x is rounded down: frame 150 at 0.01 is 1.5 and gives 1. At 2.5
    // pixels a frame, frame 3 starts at 7.5 and gets pixel 8. Going back always rounds down, so
    // pixel 8 is 3.2 and returns frame 3, whereas pixel 7 would be 2.8 and return frame 2. The
    // zero offset is added on the way to x and taken off on the way back.
    struct Case {
        double ppf;
        int64_t zero;
        PN::SampleTime frame;
        int64_t x;
        int backX;
        PN::SampleTime back;
    };
    const Case cases[] = {
        {0.01, 0, 150, 1, 1, 100},  {0.01, 10, 10050, 110, 115, 10500}, {2.5, 0, 3, 8, 8, 3},
        {2.5, -5, 3, 3, 4, 3},      {1.0, 0, 7, 7, 7, 7},
    };
    for (const Case& c : cases) {
        StripScene scene({});
        scene.strip.SetPixelsPerFrame(c.ppf);
        scene.strip.SetZeroX(c.zero);
        EXPECT_EQ(scene.strip.FrameToX(c.frame), c.x) << c.ppf << " " << c.frame;
        EXPECT_EQ(scene.strip.XToFrame(c.backX), c.back) << c.ppf << " x " << c.backX;
    }
}

} // namespace
