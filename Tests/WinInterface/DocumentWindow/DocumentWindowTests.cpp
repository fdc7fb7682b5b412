// The document window: size, place and maximised state from the scripts, the
// order of its reports, activation and closing, and the scroll bar.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Corvel/Menus/CustomShortcuts.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Engine/WaveViewEngine.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/StatusBarView.h"
#include "WinInterface/WinToolbar.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinWaveView.h"

#include <libguile.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>

namespace PNTest {
namespace {

// Opens real document windows and checks what the frame, the wave view engine and the scripts make
// of them. A test first gives the scripts' replies with Reply, since a new window asks for its
// size, place, state and menu, then makes a document with New or OpenTone. Mapping, moving and
// destroying finish later in the event loop, so tests pump events until the state they need is
// reached. The calls the scripts receive are recorded in scheme_, and clearing it just before an
// action leaves only that action's reports to compare.
class DocumentWindowTests : public DocumentWindowTest {};

// The recorded script calls carry the document's id as text after the function's name, so expected
// calls are put together with this.
std::string Number(PN::WinDocument* document) { return std::to_string(document->GetID()); }

// Hands the event straight to the frame's handlers, so the test does not depend on a window
// manager giving the focus. ProcessEvent returns after the handlers have run, so their effects can
// be checked at once.
void Activate(wxFrame* frame, bool active)
{
    wxActivateEvent event(wxEVT_ACTIVATE, active, frame->GetId());
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

// The replies are cut to whole pixels and then held to at least 300 x 250: 800.9 x 600.2 gives 800
// x 600, while 120.7 x 100 falls under both limits. 301 x 251 lies just above them and must come
// through unchanged.
TEST_F(DocumentWindowTests, SizeComesFromTheScriptsWithAMinimum)
{
    struct Case {
        const char* width;
        const char* height;
        wxSize expected;
    };
    const Case cases[] = {
        {"120.7", "100", {300, 250}},
        {"800.9", "600.2", {800, 600}},
        {"301", "251", {301, 251}},
        {"'wide", "#f", {300, 250}}, // replies that are no numbers count as 0
    };
    for (const Case& c : cases) {
        Reply("doc-window-width", c.width);
        Reply("doc-window-height", c.height);
        PN::WinDocument* document = New();
        ASSERT_NE(FrameOf(document), nullptr) << c.width;
        EXPECT_EQ(FrameOf(document)->ToDIP(FrameOf(document)->GetSize()), c.expected) << c.width << " x " << c.height;
        Close(document);
    }
}

TEST_F(DocumentWindowTests, PlaceComesFromTheScriptsOrIsCentred)
{
    // With another document window active, the new one would cascade from it and ignore the
    // scripts' place.
    ASSERT_EQ(wxTheApp->GetTopWindow(), nullptr) << "a window of an earlier test is left";
    Reply("doc-window-posx", "120.9");
    Reply("doc-window-posy", "80");
    PN::WinDocument* placed = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(placed)));
    EXPECT_EQ(FrameOf(placed)->GetPosition(), wxPoint(120, 80));
    // Taken before the close, because the document cannot be asked for its frame afterwards.
    const wxFrame* placedFrame = FrameOf(placed);
    Close(placed);
    // The frame outlives its document for a moment, and the second window must not find it still
    // there to cascade from.
    ASSERT_TRUE(PumpUntilDestroyed(placedFrame));

    // A place of 0, 0 counts as none given, so the window is centred on its display.
    Reply("doc-window-posx", "0");
    Reply("doc-window-posy", "0");
    PN::WinDocument* centred = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(centred)));
    const wxRect screen = wxDisplay(FrameOf(centred)).GetGeometry();
    const wxRect frame = FrameOf(centred)->GetRect();
    // Halving odd sizes drops half a pixel, hence the tolerance of 1.
    EXPECT_NEAR(frame.x + frame.width / 2, screen.x + screen.width / 2, 1);
    EXPECT_NEAR(frame.y + frame.height / 2, screen.y + screen.height / 2, 1);
}

// The scripts go on answering 200, 100 for the second window too, yet the active window's place
// wins: the second one appears 26 pixels further right and down, at 226, 126 if the first stands
// at 200, 100.
TEST_F(DocumentWindowTests, ANewWindowCascadesFromTheActiveOne)
{
    Reply("doc-window-posx", "200");
    Reply("doc-window-posy", "100");
    PN::WinDocument* first = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(first)));
    // The cascade starts from the active window, so the first one has to be told that it is
    // active.
    Activate(FrameOf(first), true);
    PN::WinDocument* second = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(second)));
    const int offset = FrameOf(first)->FromDIP(26);
    EXPECT_EQ(FrameOf(second)->GetPosition(), FrameOf(first)->GetPosition() + wxPoint(offset, offset));
    // Logical pixels, whatever the display scale.
    EXPECT_EQ(FrameOf(second)->GetPosition() - FrameOf(first)->GetPosition(), wxPoint(26, 26));
}

TEST_F(DocumentWindowTests, TheScriptsCanMaximiseIt)
{
    // As in Scheme itself, anything but #f is true, so the symbol 'yes maximises as well.
    for (const char* reply : {"#t", "'yes", "#f"}) {
        Reply("doc-window-maximized", reply);
        PN::WinDocument* document = New();
        const bool expected = std::string(reply) != "#f";
        ASSERT_TRUE(PumpUntilMapped(FrameOf(document))) << reply;
        // The window manager maximises some time after the window is mapped. For #f there is no
        // change to wait for.
        if (expected)
            PumpUntil([&] { return FrameOf(document)->IsMaximized(); });
        EXPECT_EQ(FrameOf(document)->IsMaximized(), expected) << reply;
        Close(document);
    }
}

TEST_F(DocumentWindowTests, StatusBarThenLoadedAreReportedOnceInOrder)
{
    PN::WinDocument* document = New();
    const std::vector<std::string> expected = {"create-status-bar " + Number(document),
                                               "window-did-load " + Number(document)};
    std::vector<std::string> reports;
    // Only the two reports of interest are kept, in the order they came. Comparing the whole list
    // then catches a wrong order, a missing report and a repeated one alike.
    for (const std::string& call : scheme_.Calls())
        if (call.rfind("create-status-bar", 0) == 0 || call.rfind("window-did-load", 0) == 0)
            reports.push_back(call);
    EXPECT_EQ(reports, expected);
    // The scripts find the panel of the newest window, below the scroll bar.
    PN::WinDocumentView* view = ViewOf(document);
    EXPECT_EQ(PN::StatusBarView()->wx(), view->GetStatusBarPanel());
    EXPECT_GE(view->GetStatusBarPanel()->GetPosition().y, view->GetScrollbar()->GetPosition().y);
    EXPECT_GE(view->GetScrollbar()->GetPosition().y, view->GetWaveView()->GetPosition().y);
    EXPECT_EQ(WaveViewOf(document)->GetEngine(), document->GetEngine());
    Close(document);
    // The panel goes with its frame, a while after the document closes. The shared handle has to
    // turn null then instead of pointing at a destroyed window.
    PumpUntil([] { return PN::StatusBarView()->wx() == nullptr; });
    EXPECT_EQ(PN::StatusBarView()->wx(), nullptr) << "the handle outlived its panel";
}

TEST_F(DocumentWindowTests, ActivationIsReportedAndMakesTheDocumentCurrentOnce)
{
    PN::WinDocument* first = New();
    // Makes the second document the newer one, so that activating the first is a real change of
    // the current document.
    PN::WinDocument* second = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(second)));
    ASSERT_TRUE(PumpUntilSettled());
    // Drops the reports made while the windows were opening; they would spoil the counts below.
    scheme_.Clear();
    Activate(FrameOf(first), true);
    EXPECT_EQ(wxTheApp->GetTopWindow(), FrameOf(first));
    Activate(FrameOf(first), false); // switching to another application
    Activate(FrameOf(first), true);  // and back
    const std::string changed = "doc-window-frame-changed " + Number(first);
    // All three events report the frame, the deactivation included. The current document changes
    // only with the first of them, because coming back from another application finds the same
    // document still current.
    EXPECT_EQ(CallsOf("doc-window-frame-changed"), std::vector<std::string>(3, changed));
    EXPECT_EQ(CallsOf("current-document-changed"),
              std::vector<std::string>{"current-document-changed " + Number(first)});
    (void)second;
}

TEST_F(DocumentWindowTests, AskingToCloseIsReportedAlsoWhenTheCloseIsCancelled)
{
    PN::WinDocument* document = New();
    // A loaded machine may still deliver the new frame's own moves and sizes:
    // wait until they are handled and reported, so that what follows is the close's.
    ASSERT_TRUE(PumpUntilDrawn(FrameOf(document)));
    ASSERT_TRUE(PumpUntilSettled());
    // Only a modified document makes the close ask, and the prepared answer then cancels it.
    document->Modify(true);
    scheme_.Clear();
    Answer({wxID_CANCEL});
    FrameOf(document)->Close();
    PumpUntil([&] { return !CallsOf("doc-window-frame-changed").empty(); });
    ASSERT_TRUE(PumpUntilSettled()) << "a second report may not follow";
    EXPECT_EQ(CallsOf("doc-window-frame-changed"),
              std::vector<std::string>{"doc-window-frame-changed " + Number(document)});
    ASSERT_EQ(Boxes().size(), 1u);
    ASSERT_NE(FrameOf(document), nullptr);
    EXPECT_TRUE(FrameOf(document)->IsShown());
    // Unmodified again, so that closing it later raises no question.
    document->Modify(false);
}

TEST_F(DocumentWindowTests, ClosingTheWindowClosesTheDocument)
{
    PN::WinDocument* document = New();
    // The document is gone by the time of the checks, so its number is kept to look it up with.
    // The frame pointer is likewise only compared afterwards, never followed.
    const int number = document->GetID();
    wxWindow* frame = FrameOf(document);
    frame->Close();
    PumpUntilDestroyed(frame);
    PumpUntil([&] { return PN::GetDocument(number) == nullptr; });
    EXPECT_EQ(PN::GetDocument(number), nullptr);
    EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
}

// wxWidgets destroys a window's children along with it. A palette that hangs on the closing
// document's frame must therefore be moved to a remaining document's frame first, here the first
// document's.
TEST_F(DocumentWindowTests, ClosingThroughTheManagerDestroysTheWindow)
{
    PN::WinDocument* first = New();
    PN::WinDocument* second = New();
    wxWindow* frame = FrameOf(second);
    SCM delegate = SCM_BOOL_F;
    // Guile values may only be made inside Guile mode. The delegate accepts whatever message it
    // gets and answers #t.
    PN::WithGuile([&] { delegate = scm_c_eval_string("(lambda (message) #t)"); });
    auto* palette = new PN::CorvelFrame("palette", false, true, true, false, delegate);
    palette->Reparent(frame);
    Close(second);
    PumpUntilDestroyed(frame);
    EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
    EXPECT_EQ(palette->GetParent(), FrameOf(first));
    // The palette survived its former parent, so the test has to destroy it itself.
    palette->Destroy();
}

TEST_F(DocumentWindowTests, MenuBarToolbarAndCustomShortcutsComeWithTheWindow)
{
    // The quasiquote lets the unquoted lambda become a real procedure inside the menu data, and
    // choosing Play records "play-chosen". The separator at the top level adds no menu to the bar,
    // which is why the count below is 1.
    Reply("generate-main-menu",
          "`(menu #:name \"main\" #:items ((menu #:name \"&Transport\" #:items ((item #:name \"Play\" #:fun "
          ",(lambda () (engine-record! \"play-chosen\" '()))))) (separator)))");
    // Installed before the document is made, so that the new window's menu is built with the
    // shortcut in force.
    PN::WithGuile([] { PN::InstallCustomShortcuts(scm_c_eval_string("'(((\"Play\" \"Transport\" \"main\") . \"F10\"))")); });
    PN::WinDocument* document = New();
    wxFrame* frame = FrameOf(document);
    ASSERT_NE(frame->GetMenuBar(), nullptr);
    ASSERT_EQ(frame->GetMenuBar()->GetMenuCount(), 1u);
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabelText(0), "Transport");
    ASSERT_NE(ViewOf(document)->Toolbar(), nullptr);
    EXPECT_EQ(frame->GetToolBar(), ViewOf(document)->Toolbar());
    EXPECT_EQ(ViewOf(document)->Toolbar()->DocId(), document->GetID());

    struct Case {
        const char* name;
        int code;
        bool consumed;
    };
    // F9 is bound to nothing and must be left unconsumed, so that it can still reach the focused
    // window.
    const Case cases[] = {{"the shortcut", WXK_F10, true}, {"another key", WXK_F9, false}};
    for (const Case& c : cases) {
        scheme_.Clear();
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = c.code;
        key.SetEventObject(frame);
        const bool consumed = frame->GetEventHandler()->ProcessEvent(key);
        EXPECT_EQ(consumed, c.consumed) << c.name;
        EXPECT_EQ(CallsOf("play-chosen").size(), c.consumed ? 1u : 0u) << c.name;
    }
    // The shortcuts are shared by the whole process and would otherwise reach the tests that
    // follow.
    PN::WithGuile([] { PN::InstallCustomShortcuts(SCM_EOL); });
}

TEST_F(DocumentWindowTests, ScrollBarFollowsTheEngineAndMovesIt)
{
    PN::WinDocument* document = OpenTone(4);
    ASSERT_NE(document, nullptr);
    PN::WinDocumentView* view = ViewOf(document);
    wxScrollBar* bar = view->GetScrollbar();

    // The first value is a fraction of the free travel, not of the whole range: 0.5 x (1000000 -
    // 250000) = 375000. The second is the visible share, 0.25 x 1000000 = 250000, used for both
    // thumb and page.
    view->SetScrollbarPosition(0.5f, 0.25f);
    EXPECT_EQ(bar->GetThumbPosition(), 375000);
    EXPECT_EQ(bar->GetThumbSize(), 250000);
    EXPECT_EQ(bar->GetPageSize(), 250000);
    EXPECT_EQ(bar->GetRange(), 1000000);

    struct Case {
        const char* name;
        double visible; // fraction of the sound shown
        int thumbAt;
        wxEventType type;
        double fraction; // where the visible area's start goes, of (length − visible length)
    };
    // With a quarter visible the thumb travels from 0 to 750000. A line step is a tenth of the
    // 250000 page, so from 100000 it goes to 125000 or 75000. Tracking takes the event's own
    // position, and with everything visible there is nowhere to go.
    const Case cases[] = {
        {"line down", 0.25, 100000, wxEVT_SCROLL_LINEDOWN, 125000.0 / 750000},
        {"line up", 0.25, 100000, wxEVT_SCROLL_LINEUP, 75000.0 / 750000},
        {"thumb track", 0.25, 300000, wxEVT_SCROLL_THUMBTRACK, 300000.0 / 750000},
        {"all visible", 1.0, 0, wxEVT_SCROLL_LINEDOWN, 0},
    };
    PN::WaveViewEngine* engine = document->GetEngine();
    const double frames = double(engine->GetVisibleArea().FrameCount());
    for (const Case& c : cases) {
        PN::VisibleArea area = engine->GetVisibleArea();
        area.SetRange(0, frames * c.visible);
        engine->SetVisibleArea(area);
        // Setting the thumb from code sends no scroll event, so the event built below is the only
        // thing that moves the view.
        bar->SetThumbPosition(c.thumbAt);
        wxScrollEvent event(c.type, bar->GetId(), c.thumbAt, wxHORIZONTAL);
        event.SetEventObject(bar);
        bar->GetEventHandler()->ProcessEvent(event);
        const PN::VisibleArea moved = engine->GetVisibleArea();
        const double range = frames - moved.Length();
        // With everything visible the range is 0; the beginning itself is compared then, which
        // avoids dividing by zero.
        EXPECT_NEAR(range > 0 ? moved.Begin() / range : moved.Begin(), c.fraction, 1e-4) << c.name;
        EXPECT_NEAR(moved.Length(), frames * c.visible, 1) << c.name;
        // The way back: the moved engine has to put the thumb where its new beginning belongs,
        // within the rounding to whole units.
        if (c.visible < 1) {
            EXPECT_NEAR(bar->GetThumbPosition(), c.fraction * 750000, 2) << c.name;
        }
    }
}

} // namespace
} // namespace PNTest
