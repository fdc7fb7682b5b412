// The document toolbar in a frame inside the running main loop, its
// scripts stood in for by recording procedures: the layout, the setters, the
// preferences that change it at run time, presses that drop a menu down,
// and the item controls driven by mouse events.

#include "Corvel/Menus/WinMenu.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/ToolkitPump.h"
#include "WinInterface/ToolbarButtons.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/UndoRedoToolbarButton.h"
#include "WinInterface/WinSpeedupControl.h"
#include "WinInterface/WinToolbar.h"
#include "WinInterface/WinToolbarLabel.h"
#include "WinInterface/WinVolumeControl.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpFor;
using PN::CorvelTest::PumpUntil;
using PN::CorvelTest::PumpUntilDestroyed;
using PN::CorvelTest::PumpUntilDrawn;
using PN::CorvelTest::PumpUntilSettled;

using PNTest::FunctionTimer;

class Toolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        Eval("(define calls '())"
             "(define (note! . x) (set! calls (cons x calls)))"
             "(define (build-speedup-menu doc refresh) (note! 'speed doc refresh)"
             "  `(menu #:name \"Speed\" #:items ((item #:name \"1x\" #:checked #t)"
             "                                  (item #:name ,(if refresh \"Faster still\" \"2x\")))))"
             "(define (volume-slider-slided doc v) (note! 'volume doc v))"
             "(define (vertical-zoom-item-pressed doc step clicked dragging) (note! 'zoom doc step clicked dragging))"
             "(define pressed-answer #f)"
             "(define (toolbar-item-pressed doc item) (note! 'pressed doc item) pressed-answer)"
             "(define undo-items '())"
             "(define (toolbar-undo-redo-items doc item) undo-items)"
             "(define (toolbar-perform-undo-redo doc item n) (note! 'perform doc item n))"
             "(set-pref 'big-cursor-position #f)"
             "(set-pref 'highlight-cursor-when-recording #f)");
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN toolbar", wxPoint(0, 0), wxSize(1260, 300));
        toolbar_ = new PN::WinToolbar(frame_, 7);
        frame_->SetToolBar(toolbar_);
        frame_->Show();
        PumpUntil([&] { return frame_->IsShownOnScreen(); });
        // Tests read positions and sizes and aim the real pointer, which need a toolbar that is
        // laid out and on the screen. A failure here keeps the test's body from running.
        ASSERT_TRUE(PumpUntilDrawn(frame_)) << "the toolbar was never drawn";
        // Drops what was recorded while the toolbar was built, so each test starts from an empty
        // list.
        Eval("(set! calls '())");
    }
    void TearDown() override
    {
        frame_->Destroy();
        // wxWidgets puts off the deletion of a top-level window, so the loop runs until the frame
        // is really gone and can't reach into the next test.
        EXPECT_TRUE(PumpUntilDestroyed(frame_));
    }

    // The recorded calls, oldest first, as `write` shows them.
    static std::string Calls() { return Eval("(reverse calls)"); }
    static void ClearCalls() { Eval("(set! calls '())"); }

    wxFrame* frame_ = nullptr;
    PN::WinToolbar* toolbar_ = nullptr;
};

// A short name for a toolbar control, tried from the most specific check to the least. A button
// goes by the icon it shows now, even when disabled; the two text fields are told apart by
// identity. What is left and disabled counts as a space, named with its width in pixels, such as
// gap14 at normal scaling.
std::string Kind(wxControl* control, const PN::WinToolbar* toolbar)
{
    if (auto* button = dynamic_cast<PN::ToolbarBitmapButton*>(control))
        return button->IconName();
    if (dynamic_cast<PN::WinSpeedupControl*>(control))
        return "speed";
    if (dynamic_cast<PN::WinVolumeControl*>(control))
        return "volume";
    if (control == toolbar->CursorPositionLabel())
        return "cursor";
    if (control == toolbar->SelectionLengthLabel())
        return "selection";
    if (!control->IsEnabled())
        return "gap" + std::to_string(control->GetSize().GetWidth());
    return "?";
}

// Walks the tools in their order and checks both their names and that each control starts further
// right than the one before it.
TEST_F(Toolbar, ControlsStandInTheirOrderLeftToRight)
{
    std::vector<std::string> kinds;
    int lastX = -1;
    for (size_t i = 0; i < toolbar_->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar_->GetToolByPos(static_cast<int>(i));
        // The stretchable space holds no control, so it is named here and skipped before
        // GetControl is asked.
        if (tool->IsStretchableSpace()) {
            kinds.push_back("stretch");
            continue;
        }
        wxControl* control = tool->GetControl();
        ASSERT_TRUE(control) << i;
        kinds.push_back(Kind(control, toolbar_));
        EXPECT_GT(control->GetPosition().x, lastX) << kinds.back();
        lastX = control->GetPosition().x;
    }
    // The spaces scale with the display, so their expected names are worked out from the same DIP
    // widths and not written as fixed pixels.
    const std::string gap14 = "gap" + std::to_string(toolbar_->FromDIP(14));
    const std::string gap10 = "gap" + std::to_string(toolbar_->FromDIP(10));
    EXPECT_EQ(kinds, (std::vector<std::string>{"rewind", "play", "fast-forward", "record-red", "loop", gap14, "undo",
                                               "redo", gap14, "zoom-in", "zoom-out", "zoom-vertical", gap14,
                                               "normalize", "fade-in", "fade-out", "stretch", "speed", "volume",
                                               "cursor", gap10, "selection", "info"}));
    EXPECT_EQ(std::string(toolbar_->SpeedupControl()->GetLabelText().utf8_str()), "1x");
}

TEST_F(Toolbar, SettersReachTheirControls)
{
    // Enabling has no effect on the volume, speed and cursor controls.
    for (const char* name : {"volume-control", "playback-speed", "cursor-position", "undo", "zoom-vertical"})
        toolbar_->EnableItem(name, false);
    EXPECT_TRUE(toolbar_->VolumeControl()->IsEnabled());
    EXPECT_TRUE(toolbar_->SpeedupControl()->IsEnabled());
    EXPECT_TRUE(toolbar_->CursorPositionLabel()->IsEnabled());
    EXPECT_FALSE(toolbar_->ItemButton("undo")->IsEnabled());
    EXPECT_FALSE(toolbar_->ItemButton("zoom-vertical")->IsEnabled());

    // An icon set twice changes once: the second call never reaches the button.
    PN::ToolbarBitmapButton* play = toolbar_->ItemButton("play");
    // The toolbar remembers the last icon name it was given. Setting the button's icon directly
    // makes that visible: had the second request for "loop" got through, the button would show
    // "loop" again and not "play".
    toolbar_->SetItemImage("play", "loop");
    EXPECT_EQ(play->IconName(), "loop");
    play->SetIcon("play");
    toolbar_->SetItemImage("play", "loop");
    EXPECT_EQ(play->IconName(), "play");
    // An unknown icon name leaves the button as it was and doesn't stand in the way of a later
    // valid one.
    toolbar_->SetItemImage("rewind", "no-such-icon");
    EXPECT_EQ(toolbar_->ItemButton("rewind")->IconName(), "rewind");
    toolbar_->SetItemImage("rewind", "fade-in");
    EXPECT_EQ(toolbar_->ItemButton("rewind")->IconName(), "fade-in");

    // For the volume control a label goes to the text beside the slider and its tooltip stays; for
    // a button the label is the tooltip.
    toolbar_->SetItemLabel("volume-control", "-6 dB");
    EXPECT_EQ(toolbar_->VolumeControl()->Text()->GetLabel(), "-6 dB");
    EXPECT_EQ(toolbar_->VolumeControl()->GetToolTipText(), "Sound Volume");
    toolbar_->SetItemLabel("play", "Play it");
    EXPECT_EQ(play->GetToolTipText(), "Play it");

    // Values are scaled to thousandths and cut off, not rounded: 0.9999 gives 999.9 and so 999,
    // where rounding would give 1000.
    const struct {
        double value;
        int slider;
    } volumes[] = {{0.5, 500}, {0.9999, 999}, {0, 0}};
    for (const auto& v : volumes) {
        toolbar_->SetItemValue("volume-control", v.value);
        EXPECT_EQ(toolbar_->VolumeControl()->Slider()->GetValue(), v.slider) << v.value;
    }

    // Items without a text or value of their own print the request to standard output, so the
    // output is captured to compare it.
    testing::internal::CaptureStdout();
    toolbar_->SetItemText("play", "fast");
    toolbar_->SetItemValue("loop", 2.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WinToolbar::SetItemText placeholder\nsymbol: play\ntext: fast\n"
              "WinToolbar::SetItemValue placeholder\nsymbol: loop\nvalue: 2.5\n");
}

// Buttons showing icons of one size share one measure of the toolkit's: each
// is as large as the toolkit measures it with its icon, however many
// buttons showed an icon of that size or another before it.
TEST_F(Toolbar, EachButtonIsTheSizeTheToolkitMeasuresForItsIcon)
{
    // Icons are mixed and buttons repeated on purpose: "play" is measured with its own icon and
    // later with "loop", after other buttons have shown other icons, so a measure kept for the
    // wrong icon size would show up.
    const struct Case {
        const char* button;
        const char* icon;
    } cases[] = {
        {"play", "play"},           {"rewind", "peltrane"}, {"loop", "peltrane"},
        {"fade-in", "dragHandle"},  {"undo", "dragHandle"}, {"play", "loop"},
        {"zoom-vertical", "peltrane"},
    };
    for (const Case& c : cases) {
        PN::ToolbarBitmapButton* button = toolbar_->ItemButton(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        ASSERT_TRUE(button->SetIcon(c.icon)) << c.icon;
        const wxSize icon = PN::GetToolbarIcon(c.icon).normal.GetDefaultSize();
        // Drops the cached best size, so the next call measures the button with its present icon
        // instead of repeating an older answer.
        button->InvalidateBestSize();
        const wxSize measured = button->GetBestSize();
        // The larger of the two in each direction, so a button is never smaller than the icon it
        // shows.
        const wxSize wanted(std::max(measured.x, icon.x), std::max(measured.y, icon.y));
        EXPECT_EQ(button->GetMinSize(), wanted) << c.button << " showing " << c.icon;
        EXPECT_EQ(button->GetSize(), wanted) << c.button << " showing " << c.icon;
    }
}

// The measured width is the one the field was last laid out with. It follows the text when that
// gets wider, or narrower by more than 20 DIP; smaller losses keep it, which spares the toolbar a
// new layout for small changes of a running position.
TEST_F(Toolbar, TextFieldsLayTheToolbarOutAgainOnlyBeyondTheirMargin)
{
    PN::WinToolbarLabel* cursor = toolbar_->CursorPositionLabel();
    const int margin = toolbar_->FromDIP(20);
    toolbar_->SetItemText("cursor-position", "1:00:00.000");
    const int measured = cursor->MeasuredWidth();
    EXPECT_EQ(measured, cursor->GetBestSize().GetWidth()) << "a wider text";
    // The cases build on each other, each starting from the width the one before it left. The last
    // text counts as wider because the field has shrunk to fit "1" by then.
    const struct {
        const char* name;
        const char* text;
        bool relaid;
    } cases[] = {
        {"up to 20 DIP narrower", "1:00:00.00", false},
        {"much narrower", "1", true},
        {"wider again", "10:00:00.000", true},
    };
    for (const auto& c : cases) {
        const int before = cursor->MeasuredWidth();
        const int best = [&] {
            toolbar_->SetItemText("cursor-position", c.text);
            return cursor->GetBestSize().GetWidth();
        }();
        // Guards the case itself: with a font whose digits are wide, dropping one could exceed the
        // margin, and the check below would then test something else.
        if (std::string(c.name) == "up to 20 DIP narrower") {
            ASSERT_GE(best, before - margin) << "the case's text is too narrow";
        }
        // The width tells whether a new layout took place; the label has to be right either way.
        EXPECT_EQ(cursor->MeasuredWidth() != before, c.relaid) << c.name;
        EXPECT_EQ(std::string(cursor->GetLabel().utf8_str()), c.text) << c.name;
    }
}

// Each change is checked right after set-pref without running the event loop, so the field must
// react within that call.
TEST_F(Toolbar, PreferencesChangeTheCursorFieldWhileItShows)
{
    PN::WinToolbarLabel* cursor = toolbar_->CursorPositionLabel();
    EXPECT_EQ(cursor->GetFont().GetPointSize(), 18);
    Eval("(set-pref 'big-cursor-position #t)");
    EXPECT_EQ(cursor->GetFont().GetPointSize(), 24);
    Eval("(set-pref 'big-cursor-position #f)");
    EXPECT_EQ(cursor->GetFont().GetPointSize(), 18);

    const int plain = cursor->GetBestSize().GetWidth();
    // Recording is remembered even while the preference hides it: turning the preference on
    // afterwards highlights the field without a second call.
    toolbar_->SetCursorRecording(true);
    EXPECT_FALSE(cursor->IsHighlighted()) << "the preference is off";
    Eval("(set-pref 'highlight-cursor-when-recording #t)");
    EXPECT_TRUE(cursor->IsHighlighted());
    // Highlighting adds 12 DIP to the plain width and sets the height to 38 DIP; once recording
    // stops, the width is back to the plain one.
    EXPECT_EQ(cursor->GetBestSize(), wxSize(plain + toolbar_->FromDIP(12), toolbar_->FromDIP(38)));
    toolbar_->SetCursorRecording(false);
    EXPECT_FALSE(cursor->IsHighlighted());
    EXPECT_EQ(cursor->GetBestSize().GetWidth(), plain);
}

TEST_F(Toolbar, APressPopsUpTheMenuTheScriptsAnswerWith)
{
    toolbar_->ItemPressed("info");
    EXPECT_EQ(Calls(), "((pressed 7 info))") << "#f pops nothing up";

    // The generator shows that the menu opened; Down and Return choose its item.
    Eval("(set! pressed-answer `(menu #:name \"Info\" #:gen ,(lambda () (note! 'opened)"
         "   (list (list 'item #:name \"About\" #:fun (lambda () (note! 'about)))))))");
    // Forgets the press made above, so the final comparison sees this one alone.
    ClearCalls();
    wxUIActionSimulator keys;
    FunctionTimer choose([&] {
        keys.Char(WXK_DOWN);
        keys.Char(WXK_RETURN);
    });
    // Started before the press, so the keys arrive even if the press holds control while the menu
    // is up. The 400 milliseconds give the menu time to open.
    choose.StartOnce(400);
    toolbar_->ItemPressed("info");
    // The item's function may run after the press has returned, so the loop runs until its call is
    // recorded, for five seconds at most.
    PumpUntil([] { return Calls().find("about") != std::string::npos; }, std::chrono::seconds(5));
    // The order matters: the script is asked first, its generator then runs to fill the menu, and
    // the chosen item comes last.
    EXPECT_EQ(Calls(), "((pressed 7 info) (opened) (about))");
}

TEST_F(Toolbar, ActionButtonsRunOnlyWhenReleasedOverThemselves)
{
    auto* play = toolbar_->ItemButton("play");
    // Sends the event straight to the button, whose handlers run before this returns, so no
    // pumping is needed between steps. An x of -40 lies outside the button.
    auto mouse = [&](wxEventType type, int x, int y) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.SetEventObject(play);
        play->GetEventHandler()->ProcessEvent(event);
    };
    mouse(wxEVT_LEFT_DOWN, 5, 5);
    EXPECT_TRUE(play->IsPressed());
    mouse(wxEVT_MOTION, -40, 5);
    EXPECT_FALSE(play->IsPressed()) << "outside the button";
    mouse(wxEVT_LEFT_UP, -40, 5);
    EXPECT_EQ(Calls(), "()");
    // Leaving the button and coming back before the release still counts as one press. The earlier
    // release outside recorded nothing, so the list holds just this one.
    mouse(wxEVT_LEFT_DOWN, 5, 5);
    mouse(wxEVT_MOTION, -40, 5);
    mouse(wxEVT_MOTION, 5, 5);
    EXPECT_TRUE(play->IsPressed()) << "back inside";
    mouse(wxEVT_LEFT_UP, 5, 5);
    EXPECT_EQ(Calls(), "((pressed 7 play))");
}

// The same rule driven through the toolkit with the real pointer, where the button must go on
// hearing of the mouse after it has left it.
TEST_F(Toolbar, ActionButtonsFollowTheRealPointer)
{
    auto* play = toolbar_->ItemButton("play");
    const wxPoint on = play->GetScreenRect().GetLeftTop() + wxPoint(4, 4);
    wxUIActionSimulator sim;
    // Simulated input is queued, so the loop has to settle before the button's state means
    // anything.
    auto step = [&] { ASSERT_TRUE(PumpUntilSettled()) << "the pointer's events were never handled"; };
    sim.MouseMove(on);
    step();
    sim.MouseDown();
    step();
    // Moves 120 pixels down with the button held, well below the toolbar button.
    sim.MouseMove(on + wxPoint(0, 120));
    step();
    EXPECT_FALSE(play->IsPressed()) << "outside while held";
    sim.MouseUp();
    step();
    EXPECT_EQ(Calls(), "()") << "released outside";
    sim.MouseMove(on);
    step();
    sim.MouseClick();
    step();
    EXPECT_EQ(Calls(), "((pressed 7 play))");
}

// A recorded zoom call holds the step, whether it was a click, and whether the drag is still going
// on.
TEST_F(Toolbar, VerticalZoomReportsDragsAndClicks)
{
    auto* zoom = toolbar_->ItemButton("zoom-vertical");
    auto mouse = [&](wxEventType type, int y) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(5, y));
        event.SetEventObject(zoom);
        zoom->GetEventHandler()->ProcessEvent(event);
    };
    mouse(wxEVT_LEFT_DOWN, 20);
    mouse(wxEVT_MOTION, 15);
    mouse(wxEVT_MOTION, 12);
    mouse(wxEVT_LEFT_UP, 12);
    // The step is the last y less the new one, so moving up is positive: 20 to 15 gives 5, and 15
    // to 12 gives 3. The release after a drag adds a step of 0 with both flags off, which marks
    // its end.
    EXPECT_EQ(Calls(), "((zoom 7 5 #f #t) (zoom 7 3 #f #t) (zoom 7 0 #f #f))");
    ClearCalls();
    mouse(wxEVT_LEFT_DOWN, 20);
    mouse(wxEVT_LEFT_UP, 20);
    // A release without any motion is a click: step 0 with the click flag on.
    EXPECT_EQ(Calls(), "((zoom 7 0 #t #f))");
    ClearCalls();
    mouse(wxEVT_LEFT_DOWN, 20);
    // After the capture is lost, the later motion and release belong to no drag. Not even the
    // closing call with step 0 is made.
    wxMouseCaptureLostEvent lost;
    zoom->GetEventHandler()->ProcessEvent(lost);
    mouse(wxEVT_MOTION, 30);
    mouse(wxEVT_LEFT_UP, 30);
    EXPECT_EQ(Calls(), "()") << "a lost capture ends the drag silently";
}

TEST_F(Toolbar, TheVolumeControlReportsAndOnlyGrows)
{
    PN::WinVolumeControl* volume = toolbar_->VolumeControl();
    // The event carries position 750 of a slider that counts in thousandths, which the script
    // receives as 0.75.
    wxScrollEvent moved(wxEVT_SCROLL_THUMBTRACK, volume->Slider()->GetId(), 750);
    moved.SetEventObject(volume->Slider());
    volume->Slider()->GetEventHandler()->ProcessEvent(moved);
    EXPECT_EQ(Calls(), "((volume 7 0.75))");

    // The minimum width is compared before and after a long text and then a short one: it grows
    // with the first and stays for the second, so the controls beside it don't jump as the volume
    // changes.
    const int width = volume->GetMinSize().GetWidth();
    volume->SetText("-144.5 dB (quite far down)");
    const int wider = volume->GetMinSize().GetWidth();
    EXPECT_GT(wider, width);
    volume->SetText("0 dB");
    EXPECT_EQ(volume->GetMinSize().GetWidth(), wider) << "a shorter text keeps the width";
    EXPECT_GE(volume->GetMinSize().GetHeight(), volume->FromDIP(38));
}

TEST_F(Toolbar, TheSpeedMenuIsRebuiltWhenAsked)
{
    toolbar_->RefreshSpeedupItem();
    EXPECT_EQ(Calls(), "((speed 7 #t))");
    PN::WinMenu* menu = toolbar_->SpeedupControl()->Menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->GetMenuItemCount(), 2u);
    EXPECT_EQ(menu->FindItemByPosition(1)->GetItemLabelText(), "Faster still");
}

// The toolbar keeps the toolkit's colours for it between questions: a switch
// to the dark theme at run time still reaches it and the items that follow it.
TEST_F(Toolbar, ItemsFollowTheToolbarIntoADarkTheme)
{
    const wxColour light = toolbar_->GetBackgroundColour();
    PN::ToolbarBitmapButton* play = toolbar_->ItemButton("play");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->GetBackgroundColour(), light);
    GtkSettings* settings = gtk_settings_get_default();
    const auto switchTo = [&](gboolean dark) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        // Announces a change of the theme's name although the name stays the same, so that
        // handlers listening to that property run as well.
        g_object_notify(G_OBJECT(settings), "gtk-theme-name");
        // Waits until the background differs from the light one exactly when dark was asked for,
        // which serves both directions: different after TRUE, equal again after FALSE.
        PumpUntil([&] { return (toolbar_->GetBackgroundColour() != light) == bool(dark); });
        EXPECT_TRUE(PumpUntilSettled());
    };
    switchTo(TRUE);
    const wxColour dark = toolbar_->GetBackgroundColour();
    EXPECT_NE(dark, light);
    EXPECT_EQ(play->GetBackgroundColour(), dark);
    // Besides testing the way back, this restores settings that the whole process shares, so later
    // tests start in the light theme.
    switchTo(FALSE);
    EXPECT_EQ(toolbar_->GetBackgroundColour(), light);
    EXPECT_EQ(play->GetBackgroundColour(), light) << "and back";
}

// The entry the toolkit's overflow button shows for the item holding
// `control`, or null.
GtkWidget* OverflowEntry(wxControl* control)
{
    // The toolkit keeps each control inside a tool item of its own, and the overflow entry belongs
    // to that item, not to the control.
    GtkWidget* parent = gtk_widget_get_parent(static_cast<GtkWidget*>(control->GetHandle()));
    return GTK_IS_TOOL_ITEM(parent) ? gtk_tool_item_retrieve_proxy_menu_item(GTK_TOOL_ITEM(parent)) : nullptr;
}

// A missing entry gets a name of its own, so the spaces keep their places in a list of labels.
std::string EntryLabel(GtkWidget* entry)
{
    return entry ? gtk_menu_item_get_label(GTK_MENU_ITEM(entry)) : "(none)";
}

// Each item but the spaces has an entry for the overflow menu, named as its
// tooltip (the vertical zoom, a drag, a submenu of its steps); the entries
// follow the setters, and one chosen presses its item once the menu is gone.
TEST_F(Toolbar, ItemsHaveEntriesForTheOverflowMenu)
{
    std::vector<std::string> labels;
    std::map<std::string, GtkWidget*> entries;
    for (size_t i = 0; i < toolbar_->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar_->GetToolByPos(static_cast<int>(i));
        if (tool->IsStretchableSpace())
            continue;
        GtkWidget* entry = OverflowEntry(tool->GetControl());
        labels.push_back(EntryLabel(entry));
        // Keyed by the kind at this moment. The entries are kept as pointers, so the checks after
        // the setters look at these same widgets and prove that they were updated in place.
        entries[Kind(tool->GetControl(), toolbar_)] = entry;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Back", "Play", "Forward", "Record", "Loop", "(none)", "Undo", "Redo",
                                                "(none)", "Zoom In", "Zoom Out", "Vertical Zoom", "(none)", "Normalize",
                                                "Fade In", "Fade Out", "Playback Speed", "Sound Volume", "Cursor Position",
                                                "(none)", "Selection Length", "Info"}));

    // The setters reach the entries in two ways: a button's label replaces the entry's text, while
    // the volume and the selection length are added after the item's name and a colon.
    toolbar_->SetItemLabel("play", "Stop");
    toolbar_->SetItemText("selection-length", "0:01.500");
    toolbar_->EnableItem("redo", false);
    toolbar_->SetItemLabel("volume-control", "-6 dB");
    EXPECT_EQ(EntryLabel(entries["play"]), "Stop");
    EXPECT_EQ(EntryLabel(entries["volume"]), "Sound Volume: -6 dB");
    EXPECT_EQ(EntryLabel(entries["selection"]), "Selection Length: 0:01.500");
    EXPECT_FALSE(gtk_widget_get_sensitive(entries["redo"]));
    EXPECT_TRUE(gtk_widget_get_sensitive(entries["undo"]));

    // Activating an entry merely schedules the press. It is recorded once the loop runs, so the
    // list is still empty right after this call.
    gtk_menu_item_activate(GTK_MENU_ITEM(entries["info"]));
    EXPECT_EQ(Calls(), "()") << "pressed while the menu is still up";
    EXPECT_TRUE(PumpUntil([] { return Calls() == "((pressed 7 info))"; })) << Calls();

    // The vertical zoom's steps: a drag of 35 pixels up or down (twice or half
    // the height), and its click.
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entries["zoom-vertical"]));
    ASSERT_NE(submenu, nullptr);
    struct Case {
        const char* label;
        const char* call;
    };
    // The steps use the same call as a mouse drag. Zooming in or out is a single step of 35 or -35
    // with both flags off, and "Fit" is the click with step 0.
    const Case cases[] = {
        {"Zoom In Vertically", "((zoom 7 35 #f #f))"},
        {"Zoom Out Vertically", "((zoom 7 -35 #f #f))"},
        {"Fit", "((zoom 7 0 #t #f))"},
    };
    GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
    // The count must match before the loop, which uses the child's position as an index into the
    // cases.
    ASSERT_EQ(g_list_length(children), std::size(cases));
    int i = 0;
    for (GList* child = children; child; child = child->next, ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(EntryLabel(GTK_WIDGET(child->data)), c.label);
        ClearCalls();
        gtk_menu_item_activate(GTK_MENU_ITEM(child->data));
        // These presses are put off too, so each is waited for before the next iteration clears
        // the list.
        EXPECT_TRUE(PumpUntil([&] { return Calls() == c.call; })) << c.label << ": " << Calls();
    }
    // The list itself belongs to the caller; the menu items in it stay with the submenu.
    g_list_free(children);
}

// The entries are made when the toolkit first asks for them: what the
// setters said before that shows in them all the same.
TEST_F(Toolbar, OverflowEntriesShowWhatTheSettersSaidBeforeTheyWereAskedFor)
{
    // All setters run before the first request for an entry, so what they said has to be kept by
    // the toolbar or its controls until then.
    toolbar_->SetItemLabel("play", "Stop");
    toolbar_->SetItemText("cursor-position", "0'02\"250");
    toolbar_->EnableItem("undo", false);
    toolbar_->SetItemLabel("volume-control", "-3 dB");
    struct Case {
        const char* kind;
        const char* label;
        bool sensitive;
    };
    const Case cases[] = {
        {"play", "Stop", true},
        {"cursor", "Cursor Position: 0'02\"250", true},
        {"undo", "Undo", false},
        {"redo", "Redo", true},
        {"volume", "Sound Volume: -3 dB", true},
    };
    // The disabled undo button is still found under "undo", because Kind looks for a button's icon
    // before it takes a disabled control for a space.
    std::map<std::string, wxControl*> controls;
    for (size_t i = 0; i < toolbar_->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar_->GetToolByPos(static_cast<int>(i));
        if (!tool->IsStretchableSpace())
            controls[Kind(tool->GetControl(), toolbar_)] = tool->GetControl();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_NE(controls[c.kind], nullptr);
        GtkWidget* entry = OverflowEntry(controls[c.kind]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(EntryLabel(entry), c.label);
        EXPECT_EQ(gtk_widget_get_sensitive(entry), c.sensitive);
        // The same pointer a second time means that the entry is made once and kept, so later
        // setters have one widget to update.
        EXPECT_EQ(OverflowEntry(controls[c.kind]), entry) << "asked again, the toolkit gets the same entry";
    }
}

// Run by hand to look at the toolbar (xvfb-run with PN_TEST_SHARED_DISPLAY set).
TEST_F(Toolbar, DISABLED_StaysUpToBeLookedAt)
{
    toolbar_->SetItemText("cursor-position", "0'12\"345");
    toolbar_->SetItemText("selection-length", "0'01\"000");
    Eval("(set-pref 'highlight-cursor-when-recording #t)");
    toolbar_->SetCursorRecording(true);
    // Leaves one disabled button in view beside the enabled ones.
    toolbar_->EnableItem("redo", false);
    PumpFor(std::chrono::seconds(4));
}

} // namespace

int main(int argc, char** argv)
{
    // The tests run from inside the main loop, which the pumping helpers and the toolkit's delayed
    // work rely on.
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
