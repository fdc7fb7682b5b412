// Corvel's view layer inside the running main loop: frames with a bottom-left
// origin, the gravity rule, size constraints, the view hierarchy, the dump of
// a window's tree, and the handles' weak references released on the main
// thread only.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/DeferredWindowCalls.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/ViewTree.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/MyNullView.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/PrintRect.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using PN::CorvelTest::PumpUntil;

// A frame holding one registered panel of 400 x 300 pixels.
class Views : public ::testing::Test {
protected:
    // The panel is made with plain wx calls, so it has to be registered by hand before the view
    // functions work on it. Its height of 300 is the number from which the tests work out
    // bottom-left frames.
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN views test", wxPoint(50, 60), wxSize(600, 500));
        parent_ = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
        PN::RegisterCorvelWindow(parent_);
    }
    // The records of the whole tree are dropped while the windows still exist. Destroy merely
    // queues a top-level window for deletion, and the main loop deletes it later, so the loop is
    // pumped until the frame is really gone and cannot reach into the next test.
    void TearDown() override
    {
        PN::ForgetCorvelWindowTree(frame_);
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    // The new panel belongs to parent_ and goes with it; a test deletes it earlier where it needs
    // the window gone.
    wxWindow* Child(const wxRect& r)
    {
        // Sized after creation: a size given to the constructor becomes the minimum.
        auto* child = new wxPanel(parent_);
        child->SetSize(r);
        PN::RegisterCorvelWindow(child);
        return child;
    }

    wxFrame* frame_ = nullptr;
    wxPanel* parent_ = nullptr;
};

TEST_F(Views, FramesHaveTheirOriginAtTheBottomLeft)
{
    wxWindow* child = Child(wxRect(0, 0, 10, 10));
    // The parent is 300 high and the view 20, with its bottom 10 above the parent's bottom, so wx
    // gets the top edge 300 - 10 - 20 = 270. Reading the frame back turns that round: 300 - 270 -
    // 20 = 10.
    PN::SetViewFrame(child, PN::rect(10, 10, 100, 20));
    EXPECT_EQ(child->GetRect(), wxRect(10, 270, 100, 20));
    const PN::rect frame = PN::ViewFrame(child);
    EXPECT_EQ(std::vector<int>({frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}),
              std::vector<int>({10, 10, 100, 20}));
}

TEST_F(Views, GravityFollowsTheParentsSizeChange)
{
    const struct Case {
        const char* name;
        // Within each axis the first flag moves the child and the second stretches it; with both
        // set the stretch wins.
        bool h1, h2, v1, v2;
        // Plain wx rectangles, measured from the parent's top left, unlike the frames compared
        // further down.
        wxRect expected; // from (20, 30, 100, 50) after the parent grows by (50, 30)
    } cases[] = {
        {"neither", false, false, false, false, {20, 30, 100, 50}},
        {"moves right", true, false, false, false, {70, 30, 100, 50}},
        {"stretches wide", false, true, false, false, {20, 30, 150, 50}},
        {"stretch wins over move", true, true, false, false, {20, 30, 150, 50}},
        {"moves with the bottom", false, false, true, false, {20, 60, 100, 50}},
        {"stretches tall", false, false, false, true, {20, 30, 100, 80}},
    };
    for (const Case& c : cases) {
        // The case before left the parent at 450 x 330. It goes back to 400 x 300 before the new
        // child exists, so the child does not take part in the shrinking and each case sees the
        // same growth.
        parent_->SetSize(400, 300);
        PN::RegisterCorvelWindow(parent_);
        wxWindow* child = Child(wxRect(20, 30, 100, 50));
        // The two literal false arguments come before the pair of each axis and stay off in all
        // the cases.
        PN::SetWindowGravity(child, false, c.h1, c.h2, false, c.v1, c.v2);
        const PN::rect frameBefore = PN::ViewFrame(child);
        parent_->SetSize(450, 330);
        // The view layer is told directly, so the expectation does not have to wait for the main
        // loop to deliver a size event.
        PN::WindowSizeChanged(parent_);
        EXPECT_EQ(child->GetRect(), c.expected) << c.name;
        // A child that follows the bottom edge keeps its bottom-left origin: before, 300 - 30 - 50
        // = 220, and after, 330 - 60 - 50 = 220. A child that stays at top 30 would end at 330 -
        // 30 - 50 = 250 instead.
        if (c.v1) {
            EXPECT_EQ(PN::ViewFrame(child).origin.y, frameBefore.origin.y) << c.name << ": frame y";
        }
        // Unlike a frame, a child window is deleted at once by Destroy, so the next case starts
        // with an empty parent.
        child->Destroy();
    }
}

TEST_F(Views, SizeConstraints)
{
    const struct Case {
        const char* name;
        PN::SizeConstraint which;
        // A fraction is cut off, not rounded: 100.7 becomes 100.
        double value;
        wxSize startSize, startMax;
        // A component of -1 is wx's mark for no limit. A fixed size sets the size, the minimum and
        // the maximum of its own axis and leaves the other axis alone. A minimum of 120 widens a
        // child of 100 and lifts a maximum of 80 to 120, while a child of 200 keeps its width.
        wxSize expectedSize, expectedMin, expectedMax;
    } cases[] = {
        {"fixed width truncated", PN::SizeConstraint::FixedWidth, 100.7, {60, 20}, {-1, -1}, {100, 20}, {100, -1},
         {100, -1}},
        {"minimum above the maximum raises it", PN::SizeConstraint::MinWidth, 120, {100, 20}, {80, -1}, {120, 20},
         {120, -1}, {120, -1}},
        {"minimum does not shrink", PN::SizeConstraint::MinWidth, 120, {200, 20}, {-1, -1}, {200, 20}, {120, -1},
         {-1, -1}},
        {"fixed height", PN::SizeConstraint::FixedHeight, 30, {60, 20}, {-1, -1}, {60, 30}, {-1, 30}, {-1, 30}},
    };
    for (const Case& c : cases) {
        wxWindow* child = Child(wxRect(wxPoint(0, 0), c.startSize));
        // The maximum has to be there before the constraint comes, since the second case tests how
        // the two are reconciled.
        child->SetMaxSize(c.startMax);
        PN::SetSizeConstraint(child, c.which, c.value);
        EXPECT_EQ(child->GetSize(), c.expectedSize) << c.name;
        EXPECT_EQ(child->GetMinSize(), c.expectedMin) << c.name;
        EXPECT_EQ(child->GetMaxSize(), c.expectedMax) << c.name;
        child->Destroy();
    }
    // The children's constraints must not spread to the parent, whose record still holds a fixed
    // width of 0.
    EXPECT_EQ(PN::GetWindowMetadata(parent_).fixedWidth, 0);
    wxWindow* child = Child(wxRect(0, 0, 10, 10));
    // The record keeps the truncated whole number, with a separate flag telling that a width was
    // fixed.
    PN::SetSizeConstraint(child, PN::SizeConstraint::FixedWidth, 100.7);
    EXPECT_EQ(PN::GetWindowMetadata(child).fixedWidth, 100);
    EXPECT_TRUE(PN::GetWindowMetadata(child).hasFixedWidth);
}

// The copy keeps wx's child order, so one vector comparison checks both membership and order, and
// later changes to the parent do not alter it.
std::vector<wxWindow*> Children(wxWindow* parent)
{
    return std::vector<wxWindow*>(parent->GetChildren().begin(), parent->GetChildren().end());
}

TEST_F(Views, AddingSubviews)
{
    wxWindow* a = Child(wxRect(0, 0, 10, 10));
    wxWindow* b = Child(wxRect(0, 0, 10, 10));
    // Both panels start out parked under the null view, so adding them means moving them from one
    // parent to another.
    auto* c = new wxPanel(PN::MyNullView::Get());
    auto* d = new wxPanel(PN::MyNullView::Get());
    // Cleared after the setup, so that the flag read below can come from AddSubview alone.
    PN::ClearStructureChanged();

    PN::AddSubview(parent_, c, 2); // its own place: the order stays
    EXPECT_TRUE(PN::StructureChanged());
    EXPECT_EQ(Children(parent_), std::vector<wxWindow*>({a, b, c}));
    // Index 0 puts d in front of three children that are already there, so {a, b, c} must become
    // {d, a, b, c}, not get d at the end.
    PN::AddSubview(parent_, d, 0);
    EXPECT_EQ(Children(parent_), std::vector<wxWindow*>({d, a, b, c}));
    EXPECT_TRUE(PN::IsMarkedNeedsLayout(d));
    EXPECT_TRUE(PN::IsMarkedNeedsLayout(frame_)) << "the marks go up to the top-level window";

    PN::ClearStructureChanged();
    // The index 3 differs from d's present place 0, and still the order and the flag must stay as
    // they are: adding a view to the parent it already has is not a way to move it.
    PN::AddSubview(parent_, d, 3); // already there: nothing at all
    EXPECT_FALSE(PN::StructureChanged());
    EXPECT_EQ(Children(parent_), std::vector<wxWindow*>({d, a, b, c}));
}

TEST_F(Views, ABoxHoldsItsNewestChild)
{
    auto* box = new wxStaticBox(parent_, wxID_ANY, "Box", wxPoint(0, 0), wxSize(200, 100));
    PN::RegisterCorvelWindow(box);
    auto* first = new wxPanel(PN::MyNullView::Get(), wxID_ANY, wxDefaultPosition, wxSize(50, 40));
    auto* second = new wxPanel(PN::MyNullView::Get(), wxID_ANY, wxDefaultPosition, wxSize(60, 30));
    // The box's minimum, checked at the end, is built from this size.
    second->SetMinSize(wxSize(60, 30));
    PN::AddSubview(box, first, -1);
    PN::AddSubview(box, second, -1);
    wxSizer* sizer = box->GetSizer();
    ASSERT_NE(sizer, nullptr);
    // A spacer above, the child, and a spacer below. Two children were added and there are still
    // three items, so the second took the place of the first in the sizer.
    ASSERT_EQ(sizer->GetItemCount(), 3u);
    // The size_t casts choose the overload that takes an index; a bare 0 would fit a null window
    // pointer just as well and would not compile.
    EXPECT_EQ(sizer->GetItem(size_t(1))->GetWindow(), second);
    EXPECT_EQ(sizer->GetItem(size_t(0))->GetSize().y, 20);
    EXPECT_EQ(sizer->GetItem(size_t(2))->GetSize().y, 5);
    // The height adds the two spacers, 20 + 5 = 25, to the child's 30 and gives 55; the width adds
    // 20 to the child's 60 and gives 80.
    EXPECT_EQ(box->GetMinSize(), wxSize(60 + 20, 30 + 25));
    EXPECT_EQ(box->GetMaxSize(), box->GetMinSize()) << "a box that does not stretch keeps its minimum";
}

TEST_F(Views, RemovingSubviewsParksThem)
{
    wxWindow* a = Child(wxRect(0, 0, 10, 10));
    wxWindow* b = Child(wxRect(0, 0, 10, 10));
    // With two children the valid indexes are 0 and 1, so 2 is the first one past the end. A bad
    // index must leave the children as they are.
    for (int bad : {-1, 2, 100}) {
        PN::RemoveSubview(parent_, bad);
        EXPECT_EQ(Children(parent_), std::vector<wxWindow*>({a, b})) << "index " << bad;
    }
    // Removing moves the view to the null view instead of deleting it, so b can still be used
    // afterwards.
    PN::RemoveSubview(parent_, 1);
    EXPECT_EQ(Children(parent_), std::vector<wxWindow*>({a}));
    EXPECT_EQ(b->GetParent(), PN::MyNullView::Get());
    EXPECT_TRUE(PN::IsCorvelWindowRegistered(b)) << "a parked view keeps its record";
    // The parent now also has a sizer holding a. RemoveSubviews has to take the window out of that
    // sizer too, or the sizer would go on laying out a window that is no longer the parent's
    // child.
    parent_->SetSizer(new wxBoxSizer(wxVERTICAL));
    parent_->GetSizer()->Add(a);
    PN::RemoveSubviews(parent_);
    EXPECT_TRUE(parent_->GetChildren().empty());
    EXPECT_EQ(parent_->GetSizer()->GetItemCount(), 0u);
    EXPECT_EQ(a->GetParent(), PN::MyNullView::Get());
}

TEST_F(Views, TheContentKeepsItsFrame)
{
    auto* content = new wxPanel(PN::MyNullView::Get(), wxID_ANY, wxDefaultPosition, wxSize(10, 10));
    PN::RegisterCorvelWindow(content);
    // The frame is set while the content is still parked. Its origin is counted from the parent's
    // bottom and the parent is about to change, so keeping the wx position would not be enough if
    // the two parents differ in height.
    PN::SetViewFrame(content, PN::rect(5, 6, 70, 80));
    const PN::rect before = PN::ViewFrame(content);
    PN::SetWindowContent(frame_, content);
    EXPECT_EQ(content->GetParent(), frame_);
    const PN::rect after = PN::ViewFrame(content);
    EXPECT_EQ(std::vector<int>({after.origin.x, after.origin.y, after.size.width, after.size.height}),
              std::vector<int>({before.origin.x, before.origin.y, before.size.width, before.size.height}));
    // The empty sizer has a purpose: wx stretches the single child of a top-level window without a
    // sizer over the whole client area, which would destroy the frame just compared.
    ASSERT_NE(frame_->GetSizer(), nullptr);
    EXPECT_EQ(frame_->GetSizer()->GetItemCount(), 0u) << "the window never stretches its content itself";
}

TEST_F(Views, DumpOfASmallTree)
{
    auto* dialog = new wxFrame(nullptr, wxID_ANY, "PN dump", wxPoint(30, 40), wxSize(320, 200));
    auto* column = new wxPanel(dialog, wxID_ANY, wxPoint(20, 20), wxSize(280, 150));
    column->SetSizer(new wxBoxSizer(wxVERTICAL));
    // The controls need no variable of their own, as their parent owns and deletes them.
    new wxStaticText(column, wxID_ANY, "Hello", wxPoint(0, 0), wxSize(100, 20));
    auto* check = new wxCheckBox(column, wxID_ANY, "Loud", wxPoint(0, 30), wxSize(100, 20));
    check->SetValue(true);
    new wxButton(column, wxID_ANY, "OK", wxPoint(0, 60), wxSize(80, 30));
    auto* plain = new wxWindow(dialog, wxID_ANY, wxPoint(0, 0), wxSize(5, 5));
    // The layout pass runs before the mark is set, so the dump can show the mark on plain and on
    // the frame above it, while the column next to plain stays unmarked.
    PN::LayoutPass();
    PN::MarkNeedsLayout(plain);

    std::ostringstream out;
    PN::DumpViewTree(dialog, out);
    // Position and size are read back because a window manager may give the frame others than it
    // asked for. The children's rectangles can be written out as numbers.
    const wxPoint at = dialog->GetPosition();
    const wxSize extent = dialog->GetSize();
    std::ostringstream expected;
    expected << "View: wxFrame [" << at.x << "," << at.y << " " << extent.x << "x" << extent.y << "] (needs layout)\n"
             << "  Box [20,20 280x150] (has sizer)\n"
             << "    Label: \"Hello\" [0,0 100x20]\n"
             << "    Checkbox: [X] Loud [0,30 100x20]\n"
             << "    Button: \"OK\" [0,60 80x30]\n"
             << "  View: wxWindow [0,0 5x5] (needs layout)\n";
    EXPECT_EQ(out.str(), expected.str());
    dialog->Destroy();
}

// ------------------------------------------------------------ handles and their release

TEST_F(Views, AViewOfADestroyedWindowIsNull)
{
    wxWindow* child = Child(wxRect(1, 2, 3, 4));
    SCM object = nullptr;
    // Guile may be called only from a thread in Guile mode. The top-level name keeps the object
    // reachable for the collector and gives the script below a way to it.
    PN::WithGuile([&] {
        object = PN::SchemeResult<PN::view>::Make(PN::view(child));
        scm_c_define("gone-view", object);
    });
    // The record goes before the window does, the same order as in TearDown.
    PN::ForgetCorvelWindowTree(child);
    delete child;
    std::string result;
    PN::WithGuile([&] {
        // The calls that change something must pass over the missing window without an error. The
        // questions then get neutral answers, in this order: a null pointer, printed as (), width
        // 0, no id, no parent and a null window.
        SCM value = scm_c_eval_string(
            "(begin (view-set-frame gone-view (make-rect 1 2 3 4))"
            "       (view-add-subview gone-view (make-null-view))"
            "       (view-set-min-width gone-view 50)"
            "       (list (view-wx gone-view) (rect-width (view-frame gone-view)) (view-get-view-id gone-view)"
            "             (view-has-parent-view gone-view) (window-is-null-window (view-view-window gone-view))))");
        // With #f as its port, simple-format returns the text instead of writing it, and ~s prints
        // the value as write does.
        result = PN::FromSCM<std::string>(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~s"), scm_list_1(value)));
    });
    EXPECT_EQ(result, "(() 0 #f #f #t)");
}

TEST_F(Views, TheLastWindowHandleIsReleasedOnTheMainThread)
{
    // The optional lets the test end the handle's life at a chosen moment and on a chosen thread.
    std::optional<PN::window> handle(std::in_place, frame_);
    // A weak pointer shows when the reference goes without keeping it alive.
    const std::weak_ptr<const void> reference = handle->Ref().Observe();
    std::thread([&] { handle.reset(); }).join();
    // The handle is already gone, but the main loop has not run since. The reference must
    // therefore still be there, waiting for the loop to release it.
    EXPECT_FALSE(reference.expired()) << "released off the main thread";
    EXPECT_TRUE(PumpUntil([&] { return reference.expired(); }));
}

TEST_F(Views, TwoHandlesShareOneReference)
{
    std::optional<PN::window> first(std::in_place, frame_);
    const PN::window second = *first;
    ASSERT_TRUE(second.Ref().SharesReferenceWith(first->Ref()));
    const std::weak_ptr<const void> reference = second.Ref().Observe();
    std::thread([&] { first.reset(); }).join();
    // Pumping until all is settled gives a wrongly posted release the time to run; without it the
    // next check could pass merely because the release was still waiting.
    ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
    EXPECT_FALSE(reference.expired());
    EXPECT_EQ(second.wx(), frame_);
}

// delete-window is the body the collector runs on its finaliser thread.
TEST_F(Views, AWindowDeletedOnAnotherGuileThreadIsReleasedOnTheMainThread)
{
    std::weak_ptr<const void> reference;
    PN::WithGuile([&] {
        SCM object = PN::SchemeResult<PN::window>::Make(PN::window(frame_));
        // The weak pointer has to be taken now, while the Scheme object still points to a live
        // handle.
        reference = static_cast<PN::window*>(PN::PointerAddress(object))->Ref().Observe();
        scm_c_define("doomed-window", object);
    });
    std::thread([] { PN::WithGuile([] { scm_c_eval_string("(delete-window doomed-window)"); }); }).join();
    EXPECT_FALSE(reference.expired()) << "released off the main thread";
    EXPECT_TRUE(PumpUntil([&] { return reference.expired(); }));
    std::string printed;
    PN::WithGuile([&] {
        printed = PN::FromSCM<std::string>(
            scm_c_eval_string("(with-output-to-string (lambda () (display doomed-window)))"));
    });
    // Searching backwards from position 0 can match at the very start alone, so this tests the
    // prefix; the rest of the text is left open.
    EXPECT_EQ(printed.rfind("#<destroyed-swig-pointer window * ", 0), 0u) << printed;
}

// delete-window deletes a handle at once on the main thread; the collector,
// which finalises the same objects later, deletes nothing a second time.
TEST_F(Views, DeletedWindowHandlesAreNotDeletedAgainByTheCollector)
{
    constexpr int kHandles = 200;
    std::vector<std::weak_ptr<const void>> references;
    PN::WithGuile([&] {
        for (int i = 0; i < kHandles; ++i) {
            SCM object = PN::SchemeResult<PN::window>::Make(PN::window(frame_));
            references.push_back(static_cast<PN::window*>(PN::PointerAddress(object))->Ref().Observe());
            // No pumping follows before the count, so all 200 references must be gone as soon as
            // the calls return.
            scm_call_1(scm_variable_ref(scm_c_lookup("delete-window")), object);
        }
    });
    int released = 0;
    for (const auto& r : references)
        released += r.expired();
    EXPECT_EQ(released, kHandles);
    // Each round collects and then lets the main loop finish what the finalisers may have posted.
    // A second deletion of a handle could show up in any of the rounds.
    for (int round = 0; round < 5; ++round) {
        PN::WithGuile([] { scm_gc(); });
        ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
    }
    EXPECT_EQ(frame_->GetLabel(), "PN views test") << "the frame is untouched";
}

// ------------------------------------------------------------ deferred window calls

TEST_F(Views, AFlashedViewIsRestoredUnlessItIsGone)
{
    wxWindow* kept = Child(wxRect(0, 0, 10, 10));
    wxWindow* gone = Child(wxRect(0, 0, 10, 10));
    for (wxWindow* w : {kept, gone})
        w->SetBackgroundColour(*wxRED);
    // Taken from the parent, because the children are already red; this is the colour a restored
    // view must end up with.
    const wxColour normal = parent_->GetBackgroundColour();
    // The weak reference is made in the capture, so still on the main thread; just the posting
    // happens on the other one.
    std::thread([ref = PN::WeakWindowRef(kept)] { PN::PostFlashRestore(ref); }).join();
    PN::PostFlashRestore(PN::WeakWindowRef(gone));
    // The window dies with its restore still in the queue, so the queued call must find the weak
    // reference empty and do nothing.
    delete gone;
    EXPECT_TRUE(PumpUntil([&] { return kept->GetBackgroundColour() != *wxRED; }));
    EXPECT_EQ(kept->GetBackgroundColour(), normal);
}

TEST_F(Views, ADeferredCloseClosesOnlyAWindowStillThere)
{
    auto* kept = new wxDialog(nullptr, wxID_ANY, "kept");
    auto* gone = new wxDialog(nullptr, wxID_ANY, "gone");
    int closes = 0;
    // A close event that can be vetoed comes from an unforced close. A dialog is not destroyed by
    // being closed, so the handler does that itself, and this is what ends the wait below.
    kept->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        ++closes;
        EXPECT_TRUE(event.CanVeto()) << "not forced";
        kept->Destroy();
    });
    wxWeakRef<wxDialog> keptRef(kept);
    PN::PostDeferredClose(kept);
    PN::PostDeferredClose(gone);
    EXPECT_EQ(closes, 0) << "later, not now";
    // Deleted directly, not through Destroy, so that the dialog is gone before its queued close
    // can run. The count must then stay at 1.
    delete gone;
    EXPECT_TRUE(PumpUntil([&] { return !keptRef; }));
    EXPECT_EQ(closes, 1);
}

} // namespace
