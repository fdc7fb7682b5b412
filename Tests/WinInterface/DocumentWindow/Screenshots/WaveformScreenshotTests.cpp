// What a person sees: a 10 s 440 Hz sine at −6 dBFS in a document window,
// grabbed from the screen by ffmpeg, with OpenGL and with the bitmap painter.
// The screenshots stay in the test's folder (waveform-<mode>.png, and the
// whole window as window-<mode>.png).

#include "Utils/Gui/ImageHandlers.h"
#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveView.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinWaveView.h"

#include <wx/frame.h>

#include <wx/image.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace PNTest {
namespace {

class WaveformScreenshot : public DocumentWindowTest {};

struct Column {
    std::vector<int> edges; // rows (from the top of the main view) where waveform and background meet
    int height = 0;         // of the main view
};

// The main view's middle column of a screenshot of the wave view window:
// where the rows turn from the grey background (a gradient) to the blue of
// the waveform and back.
Column ReadColumn(const wxImage& shot, const PN::OGLView& main, int windowHeight)
{
    Column column;
    const int x = main.X() + main.Width() / 2;
    const int top = windowHeight - (main.Y() + main.Height());
    column.height = main.Height();
    auto colour = [&](int row) {
        return std::array<int, 3>{shot.GetRed(x, top + row), shot.GetGreen(x, top + row), shot.GetBlue(x, top + row)};
    };
    bool inWave = false;
    for (int row = 2; row < main.Height() - 2; ++row) {
        const std::array<int, 3> c = colour(row);
        const bool wave = c[2] - c[0] > 60;
        if (wave != inWave)
            column.edges.push_back(row);
        inWave = wave;
    }
    return column;
}

TEST_F(WaveformScreenshot, TheSineFillsTheSameRowsInBothModes)
{
    ASSERT_TRUE(HaveTool("ffmpeg"));
    PN::EnsurePNGHandler();
    Reply("doc-window-posx", "40");
    Reply("doc-window-posy", "40");
    Reply("doc-window-width", "800");
    Reply("doc-window-height", "600");
    std::vector<Column> columns;
    for (const char* mode : {"opengl", "gdi"}) {
        Reply("preferred-renderer", std::string("\"") + mode + "\"");
        PN::WinDocument* document = OpenTone(10);
        ASSERT_NE(document, nullptr) << mode;
        PN::WinWaveView* view = WaveViewOf(document);
        wxRect rect; // where the view is at the grab: its window may still be settling
        const std::string shot = std::string("waveform-") + mode + ".png";
        const char* display = std::getenv("DISPLAY");
        // Grabbed until the screen shows the wave's two bands: the first
        // frames after the reading may still be on their way (the GL driver
        // compiles its shaders for the first).
        const auto grabbed = [&] {
            rect = view->GetScreenRect();
            const std::string failure = PNTest::MakeFixture(
                {"ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                 std::to_string(rect.width) + "x" + std::to_string(rect.height), "-i",
                 std::string(display ? display : ":0") + "+" + std::to_string(rect.x) + "," + std::to_string(rect.y),
                 "-frames:v", "1", shot});
            EXPECT_EQ(failure, "") << mode;
            const wxImage image(shot, wxBITMAP_TYPE_PNG);
            return !failure.empty() ||
                   (image.IsOk() && image.GetWidth() == rect.width && image.GetHeight() == rect.height &&
                    ReadColumn(image, *document->GetEngine()->Views().mainView, rect.height).edges.size() == 4);
        };
        PumpUntil(grabbed, std::chrono::seconds(60));
        // The whole window too, menu bar to status panel, to look at.
        const wxRect whole = FrameOf(document)->GetScreenRect();
        RunToolQuietly({"ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                        std::to_string(whole.width) + "x" + std::to_string(whole.height), "-i",
                        std::string(display ? display : ":0") + "+" + std::to_string(whole.x) + "," +
                            std::to_string(whole.y),
                        "-frames:v", "1", std::string("window-") + mode + ".png"});
        wxImage image(shot, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(image.IsOk()) << shot;
        const Column column = ReadColumn(image, *document->GetEngine()->Views().mainView, rect.height);
        std::string edges;
        for (int edge : column.edges)
            edges += " " + std::to_string(edge);
        // Two channels, each a band around its middle line.
        ASSERT_EQ(column.edges.size(), 4u) << mode << ": edges" << edges << " in " << shot;
        const int channel = column.height / 2;
        for (int c = 0; c < 2; ++c) {
            const double band = column.edges[2 * c + 1] - column.edges[2 * c];
            // −6 dBFS fills half of the channel's height at the vertical zoom shown.
            const double expected = std::min(1.0, 0.5 * document->GetEngine()->VerticalZoom()) * channel;
            EXPECT_NEAR(band, expected, 0.06 * channel) << mode << " channel " << c << ": edges" << edges;
        }
        columns.push_back(column);
        Close(document);
        ASSERT_TRUE(PumpUntilSettled());
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(columns[0].edges[i], columns[1].edges[i], 2) << "edge " << i;
}

} // namespace
} // namespace PNTest
