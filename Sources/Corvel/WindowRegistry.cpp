/*
 * Keeps a record of layout rules and last known client size for each registered window, and
 * applies these to the toolkit's windows. Registration comes first: the setters find no record
 * without it, and the rules are lost. Size constraints are applied as soon as they are set, while
 * gravity waits until WindowSizeChanged compares the parent's new client size with the recorded
 * one and shifts or stretches the children. The table is keyed by plain pointers and has no lock,
 * so a window's record must be dropped when the window goes.
 */
#include "Corvel/WindowRegistry.h"

#include "Corvel/LayoutPass.h"
#include "Corvel/Windows/AutoWrapStaticText.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/MyNullView.h"
#include "Utils/Logging.h"

#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace PN {
namespace {

std::map<wxWindow*, WindowMetadata>& Registry()
{
    static std::map<wxWindow*, WindowMetadata> registry;
    return registry;
}

WindowMetadata* Find(wxWindow* window)
{
    auto it = Registry().find(window);
    // The pointer stays valid while other windows come and go, as map nodes do not move; only
    // erasing this window's record ends it.
    return it == Registry().end() ? nullptr : &it->second;
}

// Sets the size and position together; a -1 would ask for the best size.
constexpr int kChildSizeFlags = wxSIZE_AUTO_WIDTH | wxSIZE_AUTO_HEIGHT;

} // namespace

void RegisterCorvelWindow(wxWindow* window)
{
    WindowMetadata record;
    // This size is the baseline for the first WindowSizeChanged, which moves children by the
    // difference from it.
    window->GetClientSize(&record.lastClientWidth, &record.lastClientHeight);
    // Registering a window again replaces its record, and with it any gravity and constraints set
    // before.
    Registry()[window] = record;
}

void ForgetCorvelWindowTree(wxWindow* window)
{
    // This walks the live child list, so it must run while the tree still exists. A record left
    // behind could be found by a later window at the same address.
    for (wxWindow* child : window->GetChildren())
        ForgetCorvelWindowTree(child);
    Registry().erase(window);
}

bool IsCorvelWindowRegistered(wxWindow* window)
{
    return Find(window) != nullptr;
}

WindowMetadata GetWindowMetadata(wxWindow* window)
{
    if (const WindowMetadata* record = Find(window))
        return *record;
    PN_LOG_WARN << "GetWindowMetadata, unknown window";
    WindowMetadata unknown;
    // A size of -1 marks the record as unknown; the remaining fields keep their defaults. The
    // caller gets a copy, so changing it does not affect the table.
    unknown.lastClientWidth = unknown.lastClientHeight = -1;
    return unknown;
}

void SetWindowGravity(wxWindow* window, bool h0, bool h1, bool h2, bool v0, bool v1, bool v2)
{
    WindowMetadata* record = Find(window);
    if (!record) {
        PN_LOG_WARN << "SetWindowGravity, unknown window";
        return;
    }
    // A label in a row or column, or parked, wraps exactly when it stretches
    // with its parent's width.
    if (auto* label = dynamic_cast<AutoWrapStaticText*>(window)) {
        wxWindow* parent = label->GetParent();
        if (dynamic_cast<AutoLayoutWindow*>(parent) || dynamic_cast<MyNullView*>(parent))
            label->SetWrapping(h2);
    }
    // In each direction the second flag moves the window with the far edge and the third stretches
    // it. WindowSizeChanged does not read the first.
    record->horizontal = {h0, h1, h2};
    record->vertical = {v0, v1, v2};
}

void SetSizeConstraint(wxWindow* window, SizeConstraint which, double dips)
{
    if (WindowMetadata* record = Find(window)) {
        const double whole = std::trunc(dips);
        // Clamped before the cast, as converting a double outside the range of int is undefined.
        // 99.9 becomes 99, and 1e10 becomes INT32_MAX.
        const int value = whole >= INT32_MAX ? INT32_MAX : whole <= INT32_MIN ? INT32_MIN : int(whole);
        switch (which) {
        // A separate flag records that a value was set, so 0 remains a usable constraint.
        case SizeConstraint::FixedWidth: record->fixedWidth = value, record->hasFixedWidth = true; break;
        case SizeConstraint::FixedHeight: record->fixedHeight = value, record->hasFixedHeight = true; break;
        case SizeConstraint::MinWidth: record->minWidth = value, record->hasMinWidth = true; break;
        case SizeConstraint::MinHeight: record->minHeight = value, record->hasMinHeight = true; break;
        }
    }
    ApplySizeConstraints(window);
    MarkNeedsLayout(window);
}

void WindowSizeChanged(wxWindow* window)
{
    int oldWidth = 0, oldHeight = 0;
    if (WindowMetadata* record = Find(window)) {
        oldWidth = record->lastClientWidth;
        oldHeight = record->lastClientHeight;
    } else {
        PN_LOG_WARN << "WindowSizeChanged, unknown window";
    }
    int width = 0, height = 0;
    window->GetClientSize(&width, &height);
    if (WindowMetadata* record = Find(window)) {
        // Stored before any child is touched, so a size change reported meanwhile is measured from
        // the new size and the same difference is not applied twice.
        record->lastClientWidth = width;
        record->lastClientHeight = height;
    }
    // When the client grows from 400 to 450 wide, dx is 50: a stretching child of width 100
    // becomes 150, a moving one at x 20 goes to 70, and one with neither flag stays put.
    const int dx = width - oldWidth;
    const int dy = height - oldHeight;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        const WindowMetadata rules = GetWindowMetadata(child);
        const wxPoint position = child->GetPosition();
        const wxSize extent = child->GetSize();
        int x = position.x, y = position.y, w = extent.x, h = extent.y;
        // Stretching wins when both flags are set, so the child then keeps its left edge.
        if (rules.horizontal[2])
            w += dx;
        else if (rules.horizontal[1])
            x += dx;
        // The window system's y grows downwards: moving with the bottom edge
        // keeps the child's distance to it, so its frame y is unchanged.
        if (rules.vertical[2])
            h += dy;
        else if (rules.vertical[1])
            y += dy;
        // Children whose geometry is unchanged are skipped, which spares them needless size
        // events.
        if (wxPoint(x, y) != position || wxSize(w, h) != extent)
            child->SetSize(x, y, w, h, kChildSizeFlags);
    }
}

void ApplySizeConstraints(wxWindow* window)
{
    const WindowMetadata* record = Find(window);
    if (!record)
        return;
    wxSize minSize = window->GetMinSize();
    wxSize maxSize = window->GetMaxSize();
    const wxSize current = window->GetSize();
    wxSize target = current;

    auto constrain = [](bool hasFixed, int fixed, bool hasMin, int min, int cur, int& minOut, int& maxOut,
                        int& targetOut) {
        // A fixed size wins over a minimum in the same direction and pins both limits and the size
        // to one value.
        if (hasFixed) {
            minOut = maxOut = targetOut = fixed;
        } else if (hasMin) {
            minOut = min;
            // A maximum of -1 means none. With a minimum of 200, a maximum of 180 and a present
            // size of 150, all three results are 200.
            if (maxOut != -1 && maxOut < min)
                maxOut = min;
            targetOut = std::max(min, cur);
        }
    };
    constrain(record->hasFixedWidth, window->FromDIP(record->fixedWidth), record->hasMinWidth,
              window->FromDIP(record->minWidth), current.x, minSize.x, maxSize.x, target.x);
    constrain(record->hasFixedHeight, window->FromDIP(record->fixedHeight), record->hasMinHeight,
              window->FromDIP(record->minHeight), current.y, minSize.y, maxSize.y, target.y);

    // The limits go in before the size, so the resize happens with the new ones in place.
    // Directions without a constraint get back the values they had.
    window->SetMinSize(minSize);
    window->SetMaxSize(maxSize);
    if (target != current)
        window->SetSize(-1, -1, target.x, target.y, wxSIZE_USE_EXISTING);
}

void ApplySizeConstraintsTree(wxWindow* window)
{
    if (!window)
        return;
    // The parent is done before its children, and windows without a record are passed over while
    // their children are still visited.
    ApplySizeConstraints(window);
    for (wxWindow* child : window->GetChildren())
        ApplySizeConstraintsTree(child);
}

} // namespace PN
