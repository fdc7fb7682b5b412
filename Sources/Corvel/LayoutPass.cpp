/*
 * Brings the size and position of marked windows up to date in batches. MarkNeedsLayout collects
 * windows in gNeedsLayout and posts one LayoutPass; the pass moves them to gWorking and walks down
 * from each top-level window, laying out children before their parents. Marks made while a sweep
 * runs land in gNeedsLayout again and cause another sweep, and the top-level windows are fitted
 * after the last one. The sets and flags are plain globals without a lock, so everything here has
 * to stay on the main thread.
 */
#include "Corvel/LayoutPass.h"

#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/AutoWrapStaticText.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Utils/DelayedCall.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <set>
#include <vector>

namespace PN {
namespace {

std::set<wxWindow*> gNeedsLayout; // main thread only
std::set<wxWindow*> gWorking;     // the current sweep's windows
bool gPassScheduled = false;
bool gStructureChanged = false;
LayoutPassCounts gCounts;

// Takes a dying window out of both sets, since a pass would otherwise dereference its pointer.
// Skip lets other handlers see the event too.
void OnMarkedWindowDestroyed(wxWindowDestroyEvent& event)
{
    auto* window = static_cast<wxWindow*>(event.GetEventObject());
    gNeedsLayout.erase(window);
    gWorking.erase(window);
    event.Skip();
}

void LayoutAutoLayoutWindow(AutoLayoutWindow* w)
{
    auto* sizer = dynamic_cast<wxBoxSizer*>(w->GetSizer());
    if (!sizer) {
        w->Layout();
        FitToContent(w);
        return;
    }
    const int orientation = sizer->GetOrientation();
    // The sizer is refilled from the child list on each layout, so added, removed or changed
    // children need no bookkeeping elsewhere. Passing false keeps the child windows themselves
    // alive.
    sizer->Clear(false);
    const wxSize gap = w->FromDIP(wxSize(10, 10));
    wxWindow* previous = nullptr;
    for (wxWindow* child : w->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        // A gap goes between two ordinary neighbours only. Children A, B, filler, C get one gap,
        // between A and B, because the filler itself separates B from C.
        if (previous && !dynamic_cast<FillerWindow*>(previous) && !dynamic_cast<FillerWindow*>(child))
            sizer->Add(gap.x, gap.y);
        const WindowMetadata rules = GetWindowMetadata(child);
        const bool alongStretch = orientation == wxHORIZONTAL ? rules.horizontal[2] : rules.vertical[2];
        const bool anyStretch = rules.horizontal[2] || rules.vertical[2];
        // Stretching along the row's direction gives proportion 1, and stretching in either
        // direction gives wxEXPAND. In a horizontal row, a child that stretches only vertically
        // gets proportion 0 with wxEXPAND: it keeps its width and fills the height. One that does
        // not stretch at all is centred vertically.
        const int flags = anyStretch ? wxEXPAND : orientation == wxHORIZONTAL ? wxALIGN_CENTER_VERTICAL : 0;
        sizer->Add(child, alongStretch ? 1 : 0, flags, 0);
        previous = child;
    }
    w->Layout();
    w->SetMinSize(ConstrainedMinSize(w, sizer->CalcMin()));
    FitToContent(w);
}

void LayoutBox(wxStaticBox* w, wxSizer* sizer)
{
    if (sizer->GetItemCount() == 3) {
        // The top spacer, the content and the bottom spacer "view-add-subview"
        // builds, re-measured for the box's current scale factor.
        wxSizerItem* top = sizer->GetItem(size_t(0));
        wxSizerItem* content = sizer->GetItem(size_t(1));
        wxSizerItem* bottom = sizer->GetItem(size_t(2));
        const wxSize topSize(0, w->FromDIP(20)), bottomSize(0, w->FromDIP(5));
        top->SetMinSize(topSize);
        // The sizer asks a window for its minimum again when it measures, so a spacer that is a
        // window needs the size set on the window as well as on the item.
        if (top->IsWindow())
            top->GetWindow()->SetMinSize(topSize);
        content->SetBorder(w->FromDIP(10));
        bottom->SetMinSize(bottomSize);
        if (bottom->IsWindow())
            bottom->GetWindow()->SetMinSize(bottomSize);
    }
    w->Layout();
    SetBoxSizeLimits(w, sizer->CalcMin());
    FitToContent(w);
}

void LayoutWindowTree(wxWindow* w)
{
    // Erasing doubles as the visited check: each window is laid out at most once per sweep. An
    // unmarked window ends the descent, which works because marking a window also marks its
    // ancestors.
    if (gWorking.erase(w) == 0)
        return;
    const bool container = dynamic_cast<AutoLayoutWindow*>(w) || dynamic_cast<wxStaticBox*>(w) ||
                           dynamic_cast<FillerWindow*>(w);
    if (container && w->GetParent())
        MatchParentBackground(w);
    // Children first: a container sizes itself from their minimum sizes.
    const std::vector<wxWindow*> children(w->GetChildren().begin(), w->GetChildren().end());
    // Runs over a copy of the child list. Should a child be destroyed meanwhile, its handler has
    // taken it out of gWorking, so the recursive call returns before using the pointer.
    for (wxWindow* child : children)
        LayoutWindowTree(child);
    if (w->IsTopLevel())
        return; // fitted at the end of the pass
    if (auto* row = dynamic_cast<AutoLayoutWindow*>(w)) {
        LayoutAutoLayoutWindow(row);
        return;
    }
    auto* box = dynamic_cast<wxStaticBox*>(w);
    if (box && box->GetSizer()) {
        LayoutBox(box, box->GetSizer());
        return;
    }
    w->Layout();
    FitToContent(w);
}

void FitTopLevelToContent(wxWindow* w)
{
    if (w->GetChildren().size() != 1)
        return;
    wxWindow* content = w->GetChildren().front();
    const wxSize contentMinimum = MinimumOrBestSize(content);
    const wxSize margins = w->FromDIP(wxSize(40, 40));
    const wxSize minimum = contentMinimum + margins;
    const WindowMetadata rules = GetWindowMetadata(w);
    // The value -1 leaves a stretching dimension without an upper limit. With content of at least
    // 300x200 at scale 1 the minimum is 340x240; if only the width stretches, the maximum is
    // -1x240, and a client area 500 wide stays 500x240 with its content at 460x200.
    const wxSize maximum(rules.horizontal[2] ? -1 : minimum.x, rules.vertical[2] ? -1 : minimum.y);
    if (w->GetMinClientSize() != minimum || w->GetMaxClientSize() != maximum) {
        // The old maximum is lifted first, so that a new minimum larger than it never conflicts
        // with it.
        w->SetMaxClientSize(wxDefaultSize);
        w->SetMinClientSize(minimum);
        w->SetMaxClientSize(maximum);
    }
    const wxSize current = w->GetClientSize();
    const wxSize wanted(rules.horizontal[2] ? std::max(current.x, minimum.x) : minimum.x,
                        rules.vertical[2] ? std::max(current.y, minimum.y) : minimum.y);
    if (wanted != current)
        w->SetClientSize(wanted);
    const wxSize contentWanted = wanted - margins;
    if (content->GetSize() != contentWanted)
        content->SetSize(wxRect(content->GetPosition(), contentWanted));
}

} // namespace

void MarkNeedsLayout(wxWindow* window)
{
    for (wxWindow* w = window; w; w = w->GetParent()) {
        if (gNeedsLayout.insert(w).second) {
            // Bound once per window, however often it is marked again.
            w->Unbind(wxEVT_DESTROY, &OnMarkedWindowDestroyed);
            w->Bind(wxEVT_DESTROY, &OnMarkedWindowDestroyed);
        }
        if (w->IsTopLevel())
            break;
    }
    if (!gPassScheduled) {
        gPassScheduled = true;
        MainThreadCaller().Call([] { LayoutPass(); });
    }
}

bool IsMarkedNeedsLayout(wxWindow* window)
{
    return gNeedsLayout.count(window) != 0;
}

void LayoutPass()
{
    ++gCounts.passes;
    // Read once, so that the Freeze and Thaw decisions agree even if the flag changes during the
    // pass.
    const bool structureChanged = gStructureChanged;
    std::set<wxWindow*> topLevels;
    do {
        ++gCounts.sweeps;
        // Cleared before the sweep, so a mark made during it sets the flag again and repeats the
        // loop. The call posted by that mark still arrives later and handles whatever is marked by
        // then, perhaps nothing.
        gPassScheduled = false;
        gWorking.insert(gNeedsLayout.begin(), gNeedsLayout.end());
        gNeedsLayout.clear();
        // Ends because each turn removes at least `first`, whether or not the walk from its
        // top-level window reached it.
        while (!gWorking.empty()) {
            wxWindow* first = *gWorking.begin();
            wxWindow* top = wxGetTopLevelParent(first);
            if (!top) {
                // Never put into a window: nothing to lay it out in.
                gWorking.erase(first);
                continue;
            }
            // The set spans all sweeps, so a window is frozen on its first insertion only and the
            // single Thaw below balances it.
            if (topLevels.insert(top).second && structureChanged)
                top->Freeze();
            ++gCounts.topLevelLayouts;
            AutoWrapStaticText::BeginLayoutPass();
            LayoutWindowTree(top);
            AutoWrapStaticText::EndLayoutPass();
            // A marked window whose top-level ancestor was not marked.
            gWorking.erase(first);
        }
    } while (gPassScheduled);
    for (wxWindow* top : topLevels) {
        FitToContent(top);
        if (structureChanged)
            top->Thaw();
    }
}

void FitToContent(wxWindow* w)
{
    if (w->IsTopLevel()) {
        FitTopLevelToContent(w);
        return;
    }
    const wxSize size = w->GetSize();
    const wxSize minimum = w->GetMinSize();
    // Only ever grows the window. An unset minimum of -1 is below any real size: 80x20 with a
    // minimum of 100x-1 becomes 100x20.
    if (size.x < minimum.x || size.y < minimum.y)
        w->SetSize(wxRect(w->GetPosition(), wxSize(std::max(size.x, minimum.x), std::max(size.y, minimum.y))));
}

// A fixed size wins over both the content and the minimum size. At scale 1, a computed width of
// 120 becomes 150 with minWidth 150, but 100 with fixedWidth 100.
wxSize ConstrainedMinSize(wxWindow* w, wxSize minimum)
{
    const WindowMetadata rules = GetWindowMetadata(w);
    if (rules.hasFixedWidth)
        minimum.x = w->FromDIP(rules.fixedWidth);
    else if (rules.hasMinWidth)
        minimum.x = std::max(minimum.x, w->FromDIP(rules.minWidth));
    if (rules.hasFixedHeight)
        minimum.y = w->FromDIP(rules.fixedHeight);
    else if (rules.hasMinHeight)
        minimum.y = std::max(minimum.y, w->FromDIP(rules.minHeight));
    return minimum;
}

void SetBoxSizeLimits(wxWindow* box, const wxSize& computedMinimum)
{
    const WindowMetadata rules = GetWindowMetadata(box);
    const wxSize minimum = ConstrainedMinSize(box, computedMinimum);
    // Starts from the present maximum, so a dimension that stretches and has no fixed size keeps
    // the limit it already had.
    wxSize maximum = box->GetMaxSize();
    if (rules.hasFixedWidth || !rules.horizontal[2])
        maximum.x = minimum.x;
    if (rules.hasFixedHeight || !rules.vertical[2])
        maximum.y = minimum.y;
    box->SetMinSize(minimum);
    box->SetMaxSize(maximum);
}

wxSize MinimumOrBestSize(wxWindow* w)
{
    wxSize size = w->GetMinSize();
    // The best size is asked for only when a dimension is unset. A minimum of 100x-1 with a best
    // size of 80x24 gives 100x24.
    if (size.x == wxDefaultCoord || size.y == wxDefaultCoord) {
        const wxSize best = w->GetBestSize();
        if (size.x == wxDefaultCoord)
            size.x = best.x;
        if (size.y == wxDefaultCoord)
            size.y = best.y;
    }
    return size;
}

LayoutPassCounts GetLayoutPassCounts()
{
    return gCounts;
}

void SetStructureChanged()
{
    // Makes the following passes freeze their top-level windows while they work; a pass reads the
    // flag but does not reset it.
    gStructureChanged = true;
}

bool StructureChanged()
{
    return gStructureChanged;
}

void ClearStructureChanged()
{
    gStructureChanged = false;
}

} // namespace PN
