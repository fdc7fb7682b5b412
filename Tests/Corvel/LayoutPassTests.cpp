// The deferred layout pass inside the running main loop: one pass per burst
// of marks, rows and columns with their gaps and fillers, top-level windows
// fitted around their content, wrapping labels asking for one more sweep, and
// the windows a pass must drop instead of laying out.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/AutoWrapStaticText.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::PumpUntil;
using PN::CorvelTest::PumpUntilDestroyed;
using PN::CorvelTest::PumpUntilDrawn;

using PN::CorvelTest::Eval;

// Gives each test its own registered frame, and helpers that build registered views in it. Tests
// either call LayoutPass directly or let the main loop run the pass that a mark posted.
class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Let a pass posted by an earlier test run first.
        ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN layout test", wxPoint(40, 40), wxSize(600, 500));
        PN::RegisterCorvelWindow(frame_);
    }
    void TearDown() override
    {
        // Null when SetUp stopped before making the frame, or when the frame is already gone.
        if (frame_) {
            // The tree is taken out of the registry while its windows still exist. Destroy only
            // schedules the deletion of a frame, hence the wait that follows.
            PN::ForgetCorvelWindowTree(frame_);
            frame_->Destroy();
            EXPECT_TRUE(PumpUntilDestroyed(frame_));
        }
        EXPECT_TRUE(PN::CorvelTest::PumpUntilSettled());
    }

    // Builds the window with its parent as first argument and registers it. The parent owns the
    // result, so tests delete a view only when its removal matters to them.
    template <class T, class... Args>
    T* Make(wxWindow* parent, Args&&... args)
    {
        auto* w = new T(parent, std::forward<Args>(args)...);
        PN::RegisterCorvelWindow(w);
        return w;
    }
    wxWindow* Fixed(wxWindow* parent, int width, int height)
    {
        auto* w = Make<wxPanel>(parent, wxID_ANY);
        // The minimum size is what the expected totals are built from; a test that wants the view
        // wider changes this value and marks the view again.
        w->SetMinSize(wxSize(width, height));
        w->SetSize(width, height);
        return w;
    }
    void Stretch(wxWindow* w, bool horizontal, bool vertical)
    {
        // Of the six flags only the third, horizontal, and the sixth, vertical, are ever set here.
        PN::SetWindowGravity(w, false, false, horizontal, false, false, vertical);
    }

    // A weak reference, so it turns null by itself once the frame is deleted.
    wxWeakRef<wxFrame> frame_;
};

TEST_F(Layout, TwentyMarksBeforeTheMainLoopCostOnePass)
{
    wxWindow* content = Make<wxPanel>(frame_, wxID_ANY);
    std::vector<wxWindow*> views;
    for (int i = 0; i < 20; ++i)
        views.push_back(Fixed(content, 10, 10));
    // Runs a pass by hand before counting, so that marks left from building the views are not
    // charged to the twenty below.
    PN::LayoutPass();
    const PN::LayoutPassCounts before = PN::GetLayoutPassCounts();
    for (wxWindow* view : views)
        PN::MarkNeedsLayout(view);
    // Marking may only schedule the work. The count moves once the main loop runs, which the pump
    // below allows.
    EXPECT_EQ(PN::GetLayoutPassCounts().passes, before.passes) << "laid out before returning to the main loop";
    ASSERT_TRUE(PumpUntil([&] { return PN::GetLayoutPassCounts().passes > before.passes; }));
    ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << "a second pass may not follow";
    const PN::LayoutPassCounts after = PN::GetLayoutPassCounts();
    EXPECT_EQ(after.passes - before.passes, 1);
    // All twenty views share one frame, so that frame is laid out once and not once per view.
    EXPECT_EQ(after.topLevelLayouts - before.topLevelLayouts, 1);
    EXPECT_FALSE(PN::IsMarkedNeedsLayout(views[0]));
}

// The row's sizer as text: W a window, S a spacer of 10 by 10.
std::string Items(wxSizer* sizer)
{
    std::string text;
    // A spacer of any other size becomes "?", so a wrong gap fails the comparison just as a
    // missing one does.
    for (wxSizerItem* item : sizer->GetChildren())
        text += item->IsWindow() ? "W" : item->IsSpacer() && item->GetSpacer() == wxSize(10, 10) ? "S" : "?";
    return text;
}

TEST_F(Layout, GapsSitBetweenNeighboursButNotBesideAFiller)
{
    // With a filler in the middle, neither side of it gets a spacer: "WWW". Three plain views get
    // one between each pair: "WSWSW".
    struct Case {
        const char* name;
        bool fillerInMiddle;
        const char* items;
    } cases[] = {
        {"A, filler, C", true, "WWW"},
        {"A, B, C", false, "WSWSW"},
    };
    for (const Case& c : cases) {
        wxWindow* content = Make<wxPanel>(frame_, wxID_ANY);
        auto* row = Make<PN::AutoLayoutWindow>(content, wxHORIZONTAL);
        Fixed(row, 30, 20);
        if (c.fillerInMiddle)
            Stretch(Make<PN::FillerWindow>(row), true, true);
        else
            Fixed(row, 30, 20);
        Fixed(row, 30, 20);
        PN::MarkNeedsLayout(row);
        PN::LayoutPass();
        EXPECT_EQ(Items(row->GetSizer()), c.items) << c.name;
        if (!c.fillerInMiddle) {
            // Three views of 30 and two gaps of 10 make 110; the height is that of the tallest
            // view, 20.
            EXPECT_EQ(row->GetMinSize(), wxSize(110, 20)) << c.name;
        }
        // A child window is deleted at once, unlike a frame, so the next case starts with an empty
        // frame again.
        content->Destroy();
    }
}

TEST_F(Layout, ARowsChildrenTakeProportionAndAlignmentFromTheirStretch)
{
    // Stretching along the row gives proportion 1. The flag does not simply follow the vertical
    // stretch: the last case expects wxEXPAND with vertical false, and only the child that
    // stretches in neither direction is centred.
    struct Case {
        const char* name;
        bool horizontal, vertical;
        int proportion, flags;
    } cases[] = {
        {"stretches only vertically", false, true, 0, wxEXPAND},
        {"stretches in neither direction", false, false, 0, wxALIGN_CENTER_VERTICAL},
        {"stretches horizontally", true, false, 1, wxEXPAND},
    };
    for (const Case& c : cases) {
        wxWindow* content = Make<wxPanel>(frame_, wxID_ANY);
        auto* row = Make<PN::AutoLayoutWindow>(content, wxHORIZONTAL);
        wxWindow* child = Fixed(row, 30, 20);
        Stretch(child, c.horizontal, c.vertical);
        PN::MarkNeedsLayout(child);
        PN::LayoutPass();
        wxSizerItem* item = row->GetSizer()->GetItem(child);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->GetProportion(), c.proportion) << c.name;
        EXPECT_EQ(item->GetFlag(), c.flags) << c.name;
        content->Destroy();
    }
}

TEST_F(Layout, ATopLevelWindowIsFittedAroundItsContent)
{
    // The content of 300 by 200 plus 40 in each direction gives 340 by 240. When the frame
    // stretches horizontally it keeps its width of 500, 340 becomes the minimum, and the maximum
    // width is open (-1).
    struct Case {
        const char* name;
        bool stretchesHorizontally;
        wxSize clientBefore, client, minClient, maxClient;
    } cases[] = {
        {"fixed", false, wxSize(500, 400), wxSize(340, 240), wxSize(340, 240), wxSize(340, 240)},
        {"stretching horizontally", true, wxSize(500, 400), wxSize(500, 240), wxSize(340, 240), wxSize(-1, 240)},
    };
    for (const Case& c : cases) {
        wxWindow* content = Fixed(frame_, 300, 200);
        Stretch(frame_, c.stretchesHorizontally, false);
        // Lifts the limits that the previous case left on the frame. A maximum of 340 by 240 would
        // keep the next line from setting 500 by 400.
        frame_->SetMaxClientSize(wxDefaultSize);
        frame_->SetMinClientSize(wxDefaultSize);
        frame_->SetClientSize(c.clientBefore);
        PN::MarkNeedsLayout(content);
        PN::LayoutPass();
        EXPECT_EQ(frame_->GetClientSize(), c.client) << c.name;
        EXPECT_EQ(frame_->GetMinClientSize(), c.minClient) << c.name;
        EXPECT_EQ(frame_->GetMaxClientSize(), c.maxClient) << c.name;
        // The content fills what the margins leave: 300 by 200 in the fixed case, 460 by 200 in
        // the stretching one.
        EXPECT_EQ(content->GetSize(), c.client - wxSize(40, 40)) << c.name;
        // Only a frame with a single child is fitted, as the next test shows, so the old content
        // has to go before the next case adds its own.
        content->Destroy();
    }
}

TEST_F(Layout, AWindowWithTwoChildrenIsNeverResized)
{
    frame_->SetClientSize(500, 400);
    wxWindow* one = Fixed(frame_, 300, 200);
    Fixed(frame_, 300, 200);
    // The mark makes sure the pass has work under this frame, so an unchanged size is not just the
    // result of an idle pass.
    PN::MarkNeedsLayout(one);
    PN::LayoutPass();
    EXPECT_EQ(frame_->GetClientSize(), wxSize(500, 400));
}

TEST_F(Layout, ADestroyedMarkedWindowLeavesTheSet)
{
    wxWindow* content = Fixed(frame_, 30, 30);
    PN::MarkNeedsLayout(content);
    ASSERT_TRUE(PN::IsMarkedNeedsLayout(content));
    delete content;
    // The pointer dangles by now and serves only as an address to look up; it must not be
    // dereferenced. The pass that follows would run into the dead window if it were still in the
    // set.
    EXPECT_FALSE(PN::IsMarkedNeedsLayout(content));
    PN::LayoutPass();
}

TEST_F(Layout, AViewNeverPutIntoAWindowDoesNotHangThePass)
{
    auto* plain = new wxWindow(); // constructed only, as "make-simple-view" makes it
    PN::MarkNeedsLayout(plain);
    const PN::LayoutPassCounts before = PN::GetLayoutPassCounts();
    PN::LayoutPass();
    // One sweep is enough: the pass drops the mark of a view it cannot lay out. Were the mark
    // kept, the pass would find work again after every sweep.
    EXPECT_EQ(PN::GetLayoutPassCounts().sweeps - before.sweeps, 1);
    EXPECT_FALSE(PN::IsMarkedNeedsLayout(plain));
    // No parent owns this view, so the test deletes it.
    delete plain;
}

TEST_F(Layout, ALabelWhoseWrappedHeightChangedCostsOneMoreSweep)
{
    wxWindow* content = Make<wxPanel>(frame_, wxID_ANY);
    auto* column = Make<PN::AutoLayoutWindow>(content, wxVERTICAL);
    // The column is as wide as this strut; the label stretches to its width.
    wxWindow* strut = Fixed(column, 150, 10);
    auto* label = Make<PN::AutoWrapStaticText>(column, wxID_ANY,
                                               "A label long enough to need several lines once it is only as "
                                               "wide as the column that holds it & its neighbours");
    Stretch(label, true, false);
    // Everything below depends on the label re-wrapping when its width changes, so the test stops
    // here if wrapping is off.
    ASSERT_TRUE(label->IsWrapping());
    PN::LayoutPass();
    const int oneLine = label->GetCharHeight();
    // More than two lines high, so the text really was broken to fit the 150 pixels of the strut.
    EXPECT_GT(label->GetSize().y, 2 * oneLine) << "wrapped to the column's width";
    EXPECT_EQ(label->GetSize().x, 150);

    // Widened inside the pass: the label re-wraps, gets shorter, and the
    // column is laid out once more with its new height.
    const int tallHeight = label->GetSize().y;
    strut->SetMinSize(wxSize(300, 10));
    PN::MarkNeedsLayout(strut);
    const PN::LayoutPassCounts before = PN::GetLayoutPassCounts();
    PN::LayoutPass();
    // The first sweep widens the label to 300, where it re-wraps and becomes shorter; the second
    // gives the column that new height.
    EXPECT_EQ(PN::GetLayoutPassCounts().sweeps - before.sweeps, 2);
    EXPECT_EQ(label->GetSize().x, 300);
    EXPECT_LT(label->GetSize().y, tallHeight);
    // The strut's 10, the gap of 10 and the label's new height. A column left with the old height
    // would fail here.
    EXPECT_EQ(column->GetMinSize().y, 10 + 10 + label->GetSize().y);

    // Same width again: nothing re-wraps.
    PN::MarkNeedsLayout(column);
    const PN::LayoutPassCounts again = PN::GetLayoutPassCounts();
    PN::LayoutPass();
    // With the width still 300 the label's height stays as it is, so no further sweep is asked
    // for. This is what lets a pass come to an end.
    EXPECT_EQ(PN::GetLayoutPassCounts().sweeps - again.sweeps, 1);
    // A single ampersand in a label marks a mnemonic; doubled, it is shown as a character.
    EXPECT_NE(label->UnwrappedLabel().Find("&&"), wxNOT_FOUND) << "the ampersand is no mnemonic";
}

TEST_F(Layout, TheFittingSizeOfTheNullViewIsZeroWithoutAPass)
{
    const PN::LayoutPassCounts before = PN::GetLayoutPassCounts();
    EXPECT_EQ(Eval("(let ((s (view-fitting-size (new-view)))) (list (size-width s) (size-height s)))"), "(0 0)");
    // An unchanged count shows that the zeros were answered directly, without laying anything out.
    EXPECT_EQ(PN::GetLayoutPassCounts().passes, before.passes);
}

// Built by the scripts from views made natively: a column holding a row of
// buttons (a filler pushes the last one right) and a wrapping label; the
// screenshot (PN_SCREENSHOT_DIR) shows it laid out.
TEST_F(Layout, AWindowBuiltFromTheScriptsIsLaidOut)
{
    // The views need a parent when they are constructed. This frame holds them, never shown, until
    // window-set-content moves the column into the scripts' window.
    wxWindow* parking = new wxFrame(nullptr, wxID_ANY, "parking");
    auto* column = Make<PN::AutoLayoutWindow>(parking, wxVERTICAL);
    auto* row = Make<PN::AutoLayoutWindow>(column, wxHORIZONTAL);
    Make<wxButton>(row, wxID_ANY, "Apply");
    Make<wxButton>(row, wxID_ANY, "Reset");
    // The filler is child 2 of the row, which is why the marking loop below takes children 0, 1
    // and 3.
    Stretch(Make<PN::FillerWindow>(row), true, true);
    Make<wxButton>(row, wxID_ANY, "Close");
    Stretch(row, true, false);
    auto* label = Make<PN::AutoWrapStaticText>(column, wxID_ANY,
                                               "This label wraps to the width of the column, which the window "
                                               "gives it, and the window grows to hold every line.");
    Stretch(label, true, false);
    auto* yellow = Make<PN::YellowBgView>(column);
    Make<wxButton>(yellow, wxID_ANY, "On yellow");
    yellow->SetMinSize(wxSize(120, 40));
    // Fixes the column at 360, the width that the label wraps to and that view-fitting-size must
    // report further down.
    PN::SetSizeConstraint(column, PN::SizeConstraint::FixedWidth, 360);
    // As the factories do when they add each view.
    for (wxWindow* view : {row->GetChildren()[0], row->GetChildren()[1], row->GetChildren()[3],
                           static_cast<wxWindow*>(label), yellow->GetChildren()[0]})
        PN::MarkNeedsLayout(view);
    PN::WithGuile([&] { scm_c_define("column", PN::SchemeResult<PN::view>::Make(PN::view(column))); });
    // The order matters: the delegate must be defined before create-window names it, and the
    // fitting size must be known before the column's frame is set from it, at 20, 20 inside the
    // window.
    Eval("(define (delegate message) #t)"
         "(define (get-default-window-frame key) #f) (define (set-default-window-frame key . frame) #f)"
         "(define w (create-window \"Laid out\" #f #f #t #f #f delegate #f))"
         "(window-set-content w column)"
         "(define fitting (view-fitting-size column))"
         "(view-set-frame column (make-rect 20 20 (size-width fitting) (size-height fitting)))"
         "(window-make-key-and-order-front w)"
         "(window-update-layout w)");
    ASSERT_TRUE(PumpUntilDrawn(wxGetTopLevelParent(column))) << "the window was never drawn";
    ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
    EXPECT_EQ(Eval("(let ((s (view-fitting-size column))) (size-width s))"), "360");
    // The column's 360 plus a margin of 20 on either side.
    EXPECT_EQ(Eval("(let ((s (window-content-size w))) (size-width s))"), "400");
    EXPECT_GT(label->GetSize().y, label->GetCharHeight()) << "wrapped";
    // Takes a picture of the whole screen, so it has to come after the waits for drawing and
    // settling above.
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
        PNTest::RunTool({"import", "-window", "root", std::string(folder) + "/corvel-layout.png"});
    Eval("(window-close-win w)");
    // The script closed only its own window; the parking frame is left for the test to destroy.
    parking->Destroy();
}

} // namespace
