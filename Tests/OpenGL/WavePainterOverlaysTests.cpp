// The wave painter's overlays without a display: speech-marker labels
// (silence left out, close labels joined), cut handles at the view's left
// edge, and handle pairs whose ends cross.

#include "EffectStack/EffectManipulator.h"
#include "MetaData/Markers.h"
#include "OpenGL/support/RecordingPainter.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/support/SilentData.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WavePainter.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One painter 1000 × 200 at 100 frames a pixel, its view starting at frame 10000.
struct Scene {
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager{[] {}};
    PNTest::TextPainter painter;
    PNTest::SilentData data{1, 1000000};
    PN::TrackableValue<PN::MCEnsemble> selection{PN::MCEnsemble(1)};
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::CursorPosition> playHead{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::Markers> markers;
    // Declared last because it is given the data's address and the tracked values: members are
    // made in this order and destroyed in reverse, so those exist for as long as the painter does.
    PN::WavePainter wave{&data, selection, cursor, playHead, markers, 0};

    // At 0.01 pixels a frame the 1000 pixels show frames 10000 to 110000, well inside the 1000000
    // frames of silence.
    Scene()
    {
        wave.SetSize(1000, 200);
        wave.SetZoom(0.01);
        wave.SetOffset(10000);
        manager.AddView(&wave);
    }
    // Runs before any member is destroyed, so the manager lets go of the view while both still
    // exist.
    ~Scene() { manager.RemoveView(&wave); }
    // Clearing first keeps the recordings to a single draw. The painter is attached only for the
    // draw, because it is destroyed before the manager, which must not be left pointing at it.
    void Draw()
    {
        painter.Clear();
        manager.SetPainter(&painter);
        wave.SetNeedsDisplay();
        wave.DrawIfNeeded();
        manager.SetPainter(nullptr);
    }
    // Builds a manipulator for one channel: plain handles are positions, cut handles are a
    // position with a flag. The Scheme values stay empty, but making them still belongs inside
    // Guile mode.
    void Manipulate(std::vector<PN::SampleTime> handles, std::vector<std::pair<PN::SampleTime, bool>> cuts, bool mode)
    {
        PN::WithGuile([&] {
            PN::EffectManipulator::Handles h(1);
            for (PN::SampleTime p : handles)
                h[0].push_back({p, PN::ProtectedSCM()});
            PN::EffectManipulator::CutHandles c(1);
            for (const auto& cut : cuts)
                c[0].push_back({cut, PN::ProtectedSCM()});
            wave.SetManipulator(std::make_shared<PN::EffectManipulator>(h, c, mode));
        });
    }
    // Vertical one- or two-pixel lines in the manipulator colour, by x.
    std::vector<int> HandleLines() const
    {
        // Lines are recognised by the exact manipulator colour and by spanning the full height
        // from 0 to 200, which keeps smaller shapes in that colour out. Two handles on the same
        // pixel give two entries.
        const PN::WaveRGB c = PN::GetWaveColor(PN::WaveColor::ManipColor);
        std::vector<int> xs;
        for (const auto& r : painter.rects)
            if (r.r == c.r && r.g == c.g && r.b == c.b && r.y0 == 0 && r.y1 == 200)
                xs.push_back(r.x0);
        return xs;
    }
};

TEST(WavePainterOverlays, SpeechLabels)
{
    struct Case {
        const char* name;
        std::vector<PN::Marker> markers;
        std::vector<std::string> labels;
    };
    // Pixel x of frame f: (f − 10000) / 100; labels 7 pixels a letter.
    const Case cases[] = {
        {"silence gets no label", {{20000, "\"(silence)"}, {50000, "\"word"}}, {"word"}},
        {"10 pixels apart: joined", {{20000, "\"hello"}, {21000, "\"world"}}, {"hello world"}},
        {"far apart: two labels", {{20000, "\"hello"}, {60000, "\"world"}}, {"hello", "world"}},
        {"ordinary markers: none", {{20000, "cue"}}, {}},
    };
    // In the joined case the markers lie at pixels 100 and 110, but \"hello\" is 5 × 7 = 35 pixels
    // wide and would run to 135, over its neighbour. With the second marker at frame 60000, pixel
    // 500, both labels fit. The leading quote marks a speech label and is not drawn.
    for (const Case& c : cases) {
        Scene scene;
        scene.wave.SetDrawMarkerLabels(true);
        scene.markers.Set(PN::Markers(c.markers, false));
        scene.Draw();
        std::vector<std::string> labels;
        for (const auto& t : scene.painter.texts)
            labels.push_back(t.text);
        EXPECT_EQ(labels, c.labels) << c.name;
    }
}

TEST(WavePainterOverlays, CutHandleJustLeftOfTheViewDrawsNoLine)
{
    struct Case {
        PN::SampleTime position;
        bool value;
        size_t triangles;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {9500, false, 1, {}},     // pixel −5: its triangle reaches into the view
        {8900, false, 1, {}},     // pixel −11
        {8700, false, 0, {}},     // pixel −13: beyond 12 pixels
        {30000, true, 1, {200}},  // inside: both
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Manipulate({}, {{c.position, c.value}}, false);
        scene.Draw();
        // Triangles and lines are counted apart, since a handle left of the edge may still show
        // part of its triangle while its line, at a negative pixel, must not be drawn.
        EXPECT_EQ(scene.painter.polygons.size(), c.triangles) << c.position;
        EXPECT_EQ(scene.HandleLines(), c.lines) << c.position;
    }
}

TEST(WavePainterOverlays, HandlePairsDrawCurvesOnlyWhenOrdered)
{
    struct Case {
        PN::SampleTime a, b;
        bool mode;
        size_t strips;
    };
    // Frames 20000 and 40000 are pixels 100 and 300. An ordered pair gives two strips, or four
    // with the mode set; a crossed or coinciding pair gives none. Those zeros also show that the
    // silent wave adds no strips of its own.
    const Case cases[] = {
        {20000, 40000, false, 2}, {20000, 40000, true, 4}, {40000, 20000, false, 0},
        {30000, 30000, true, 0},  {40000, 20000, true, 0},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Manipulate({c.a, c.b}, {}, c.mode);
        scene.Draw();
        // Both handles keep their lines even when the pair is crossed or coincides, so that only
        // the curves depend on the order.
        EXPECT_EQ(scene.HandleLines().size(), 2u) << c.a << "-" << c.b;
        EXPECT_EQ(scene.painter.strips.size(), c.strips) << c.a << "-" << c.b << " mode " << c.mode;
    }
}

} // namespace
