// The engine's interface to its window: the 16 ms tick runs only while the
// engine has animations and never outlives the window, and the selection is
// dragged out as a file written into the session's drop folder.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveView.h"
#include "Utils/MCEnsemble.h"
#include "WinInterface/MyTimer.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinWaveView.h"
#include "WinInterface/WinWaveViewInterface.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <filesystem>

namespace PNTest {
namespace {

class WaveViewInterface : public DocumentWindowTest {};

const ScratchFolder& Session()
{
    static ScratchFolder session;
    return session;
}
std::string SessionPath() { return Session().Path(); }

TEST_F(WaveViewInterface, TheTickRunsOnlyWhileTheEngineAnimates)
{
    PN::WinDocument* document = OpenTone(2);
    ASSERT_NE(document, nullptr);
    PN::WaveViewEngine* engine = document->GetEngine();
    PN::WinWaveView* view = WaveViewOf(document);
    PN::WinWaveViewInterface* host = ViewOf(document)->GetInterface();
    ASSERT_TRUE(PumpUntilSettled());
    EXPECT_EQ(PN::MyTimer::LiveCount(), 0) << "a tick runs with nothing animated";

    // Without an engine nothing starts, and stopping nothing does nothing.
    view->SetEngine(nullptr);
    host->StartTickTimer();
    EXPECT_EQ(PN::MyTimer::LiveCount(), 0);
    host->StopTickTimer();
    view->SetEngine(engine);

    host->StartTickTimer();
    host->StartTickTimer();
    EXPECT_EQ(PN::MyTimer::LiveCount(), 1) << "the second start left two timers";
    host->StopTickTimer();
    EXPECT_EQ(PN::MyTimer::LiveCount(), 0);

    // Holding the zoom-in key animates the visible area on the tick.
    const double before = engine->GetVisibleArea().Length();
    engine->DownArrow(true);
    EXPECT_EQ(PN::MyTimer::LiveCount(), 1);
    PumpUntil([&] { return engine->GetVisibleArea().Length() < before; });
    EXPECT_LT(engine->GetVisibleArea().Length(), before) << "no tick reached the engine";
    engine->DownArrow(false);
    PumpUntil([] { return PN::MyTimer::LiveCount() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(PN::MyTimer::LiveCount(), 0) << "the tick went on after the animation";

    // Closing the window while it animates stops the tick with the interface.
    engine->DownArrow(true);
    EXPECT_EQ(PN::MyTimer::LiveCount(), 1);
    Close(document);
    EXPECT_EQ(PN::MyTimer::LiveCount(), 0);
    EXPECT_TRUE(PumpUntilSettled());
}

TEST_F(WaveViewInterface, NothingExportedStartsNoDrag)
{
    PN::WaveViewEngine::SetSessionFolderSource(&SessionPath);
    PN::WinDocument* document = OpenTone(1);
    ASSERT_NE(document, nullptr);
    struct Case {
        const char* name;
        const char* format;
    };
    // With the button up the export gives way at once; no format writes nothing.
    const Case cases[] = {{"button up", "'(wave)"}, {"no format", "#f"}};
    for (const Case& c : cases) {
        Reply("drag-export-format", c.format);
        ViewOf(document)->GetInterface()->StartFileDrag();
        EXPECT_FALSE(PN::fileDragInProgress) << c.name;
    }
    Reply("drag-export-format", "#f");
}

TEST_F(WaveViewInterface, TheSelectionIsDraggedOutAsAFile)
{
    ASSERT_TRUE(HaveTool("xdotool"));
    ASSERT_TRUE(HaveTool("soxi"));
    PN::WaveViewEngine::SetSessionFolderSource(&SessionPath);
    Reply("drag-export-format", "'(wave)");
    Reply("doc-window-posx", "40");
    Reply("doc-window-posy", "40");
    PN::WinDocument* document = OpenTone(1);
    ASSERT_NE(document, nullptr);
    PN::WinWaveView* view = WaveViewOf(document);

    // A drag starts from a press in the window, as the markers strip's drag does:
    // here in the middle of the waveform.
    const PN::OGLView& main = *document->GetEngine()->Views().mainView;
    const double scale = view->ContentScale();
    const wxPoint press = view->ClientToScreen(
        wxPoint(int((main.X() + 20) / scale), int(view->GetClientSize().y - (main.Y() + main.Height() / 2) / scale)));
    ASSERT_EQ(RunToolQuietly({"xdotool", "mousemove", std::to_string(press.x), std::to_string(press.y)}).exitCode, 0);
    ASSERT_TRUE(PumpUntilHandled());
    ASSERT_EQ(RunToolQuietly({"xdotool", "mousedown", "1"}).exitCode, 0);
    PumpUntil([&] { return view->MouseWindow()->HasCapture(); });
    ASSERT_TRUE(view->MouseWindow()->HasCapture()) << "the press did not reach the window";
    PN::MCEnsemble selection(2);
    for (int channel : {0, 1})
        selection.Channel(channel).Add(PN::Range{1000, 25000});
    document->GetEngine()->SetSelection(selection);

    // Should the drag start, the button is let go during it.
    wxTimer release;
    release.Bind(wxEVT_TIMER, [](wxTimerEvent&) { RunToolQuietly({"xdotool", "mouseup", "1"}); });
    release.StartOnce(300);
    ViewOf(document)->GetInterface()->StartFileDrag();
    release.Stop();
    RunToolQuietly({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(PumpUntilSettled());

    EXPECT_FALSE(PN::fileDragInProgress);
    const std::string file = SessionPath() + "/DropSnippet/" +
                             std::filesystem::path(document->GetFilename().utf8_string()).stem().string() +
                             " (extract).wav";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const ToolResult frames = RunTool({"soxi", "-s", file});
    EXPECT_EQ(frames.out, "24000\n") << file;
}

} // namespace
} // namespace PNTest
