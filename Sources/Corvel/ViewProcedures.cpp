// The scripts' procedures on views: frames, gravity, size constraints and the
// view hierarchy. A view whose window is gone acts as the null view: its
// procedures do nothing and read as empty.

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/ViewTree.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/MyNullView.h"

#include <libguile.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

// The two constructors share the script name new-view: without an argument the view has no window,
// with one it wraps the given window.
view new_view_default() { return view(); }
view new_view_of(wxWindow* window) { return view(window); }

wxWindow* view_wx(Self<view> self)
{
    return self->wx();
}

rect view_frame(Self<view> self)
{
    wxWindow* w = self->wx();
    // Without a window the frame is an empty rect; otherwise ViewFrame gives it in DIPs, with y
    // measured from the parent's bottom edge.
    return w ? ViewFrame(w) : rect();
}

void view_set_frame(Self<view> self, const rect& frame)
{
    if (wxWindow* w = self->wx())
        SetViewFrame(w, frame);
}

void view_set_gravity(Self<view> self, bool h0, bool h1, bool h2, bool v0, bool v1, bool v2)
{
    // Only the rules are recorded here. The view keeps its place until its parent changes size and
    // WindowSizeChanged reads them.
    if (wxWindow* w = self->wx())
        SetWindowGravity(w, h0, h1, h2, v0, v1, v2);
}

// One body serves the fixed and minimum constraints; the table below instantiates it once for each
// of the four kinds.
template <SizeConstraint Which>
void view_set_constraint(Self<view> self, float dips)
{
    if (wxWindow* w = self->wx())
        SetSizeConstraint(w, Which, dips);
}

// Runs a pass at once so that the answer includes every change made so far.
size view_fitting_size(Self<view> self)
{
    wxWindow* w = self->wx();
    // The null view has a real window, the one that removed views are parked in, so a null test
    // alone would let it be measured.
    if (!w || dynamic_cast<MyNullView*>(w))
        return size(0, 0);
    // The constraints become minimum and maximum sizes before the pass runs, so the pass already
    // works with them.
    ApplySizeConstraintsTree(w);
    MarkNeedsLayout(w);
    LayoutPass();
    const wxSize fitting = w->ToDIP(MinimumOrBestSize(w));
    return size(fitting.x, fitting.y);
}

bool view_same_view(Self<view> self, const view& other)
{
    // Windows are compared, not handles, so two views that both have no window count as the same.
    return self->wx() == other.wx();
}

window view_view_window(Self<view> self)
{
    wxWindow* w = self->wx();
    return window(w ? wxGetTopLevelParent(w) : nullptr);
}

bool view_has_parent_view(Self<view> self)
{
    wxWindow* w = self->wx();
    wxWindow* parent = w ? w->GetParent() : nullptr;
    // A top-level parent does not count: a view placed straight in a frame answers false here,
    // although view_parent_view still returns that frame as a view.
    return parent && !parent->IsTopLevel();
}

view view_parent_view(Self<view> self)
{
    wxWindow* w = self->wx();
    return view(w ? w->GetParent() : nullptr);
}

void view_add_subview_at(Self<view> self, const view& child, int index)
{
    wxWindow* parent = self->wx();
    wxWindow* c = child.wx();
    if (!parent || !c)
        return;
    // The climb starts at the parent itself, so adding a view to itself is refused along with
    // adding it to one of its descendants. Either would close the hierarchy into a loop.
    for (wxWindow* w = parent; w; w = w->GetParent())
        if (w == c)
            throw std::invalid_argument("a view cannot be added inside itself");
    AddSubview(parent, c, index);
}

void view_add_subview(Self<view> self, const view& child)
{
    // AddSubview reorders only for an index of 0 or more, so -1 leaves the new view last.
    view_add_subview_at(self, child, -1);
}

void view_remove_subview(Self<view> self, int index)
{
    if (wxWindow* w = self->wx())
        RemoveSubview(w, index);
}

void view_remove_subviews(Self<view> self)
{
    // The subviews are parked under the null view, not destroyed, so handles to them keep working
    // and they can be added elsewhere.
    if (wxWindow* w = self->wx())
        RemoveSubviews(w);
}

SCM view_get_view_id(Self<view> self)
{
    wxWindow* w = self->wx();
    // False stands for a missing window, since an integer could be mistaken for a real id.
    return w ? scm_from_int(w->GetId()) : SCM_BOOL_F;
}

view make_null_view()
{
    return view(MyNullView::Get());
}

view make_simple_view()
{
    // Parked in the hidden dialog until a script places it, like the other
    // parked views: a window made without a parent has no native widget
    // here, and the toolkit refuses to size, measure or move it.
    auto* w = new wxWindow(ParkingWindow(), wxID_ANY);
    // Without a record in the registry, gravity set on the view would be dropped with a warning
    // and size constraints would not be stored.
    RegisterCorvelWindow(w);
    return view(w);
}

} // namespace

void RegisterViewSchemeProcedures()
{
    // Static storage lets the lambda below name the table without capturing it. A dispatcher entry
    // puts several functions under one script name.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("new-view", "new_view", new_view_default, new_view_of),
        PN_SCHEME_PROCEDURE("view-wx", view_wx),
        PN_SCHEME_PROCEDURE("view-frame", view_frame),
        PN_SCHEME_PROCEDURE("view-set-frame", view_set_frame),
        PN_SCHEME_PROCEDURE("view-set-gravity", view_set_gravity),
        PN_SCHEME_PROCEDURE("view-set-width-constraint", view_set_constraint<SizeConstraint::FixedWidth>),
        PN_SCHEME_PROCEDURE("view-set-height-constraint", view_set_constraint<SizeConstraint::FixedHeight>),
        PN_SCHEME_PROCEDURE("view-set-min-width", view_set_constraint<SizeConstraint::MinWidth>),
        PN_SCHEME_PROCEDURE("view-set-min-height", view_set_constraint<SizeConstraint::MinHeight>),
        PN_SCHEME_PROCEDURE("view-fitting-size", view_fitting_size),
        PN_SCHEME_PROCEDURE("view-same-view", view_same_view),
        PN_SCHEME_PROCEDURE("view-view-window", view_view_window),
        PN_SCHEME_PROCEDURE("view-has-parent-view", view_has_parent_view),
        PN_SCHEME_PROCEDURE("view-parent-view", view_parent_view),
        PN_SCHEME_DISPATCHER("view-add-subview", "view_add_subview", view_add_subview, view_add_subview_at),
        PN_SCHEME_PROCEDURE("view-remove-subview", view_remove_subview),
        PN_SCHEME_PROCEDURE("view-remove-subviews", view_remove_subviews),
        PN_SCHEME_PROCEDURE("view-get-view-id", view_get_view_id),
        PN_SCHEME_CLASS_PROCEDURES("view", view),
        PN_SCHEME_PROCEDURE("make-null-view", make_null_view),
        PN_SCHEME_PROCEDURE("make-simple-view", make_simple_view),
    };
    static std::once_flag once;
    // A repeated call does nothing, so the procedures are added once per process.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
