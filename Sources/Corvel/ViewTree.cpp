/*
 * Converts view frames between the toolkit's top-left pixels and the scripts' bottom-left DIPs,
 * and moves views between parents. Each move takes the view out of its sizer, reparents it, and
 * marks the structure as changed and a view as needing layout. Views that arrive also have their
 * size constraints applied again, and some containers get a new sizer or a split. Views that leave
 * go under the null view and stay alive. The dump walks the same tree recursively and changes
 * nothing.
 */
#include "Corvel/ViewTree.h"

#include "Corvel/LayoutPass.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/MyNullView.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace PN {
namespace {

// With these flags a width or height of -1 asks for the toolkit's default size instead of keeping
// the present one.
constexpr int kViewSizeFlags = wxSIZE_AUTO_WIDTH | wxSIZE_AUTO_HEIGHT;

void DetachFromSizer(wxWindow* view)
{
    // A sizer left holding the view would go on placing it after it has moved to another parent.
    // Detach does not destroy the view.
    if (wxSizer* sizer = view->GetContainingSizer())
        sizer->Detach(view);
}

// A box holds its one content view between a title gap and a bottom gap.
void ArrangeBox(wxStaticBox* box, wxWindow* content)
{
    const int top = box->FromDIP(20);
    const int border = box->FromDIP(10);
    const int bottom = box->FromDIP(5);
    wxSize contentMin = content->GetMinSize();
    // wxDefaultSize means that no minimum was set, so the content's best size stands in for it.
    if (contentMin == wxDefaultSize)
        contentMin = content->GetBestSize();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(0, top);
    // Proportion 1 gives the content all the height that the two fixed gaps leave over.
    sizer->Add(content, 1, wxEXPAND | wxLEFT | wxRIGHT, border);
    sizer->Add(0, bottom);
    // The box's earlier sizer is deleted with this call, while the windows it managed live on.
    box->SetSizer(sizer, true);

    // At a scale of 1, content with a minimum of 100 by 40 gives 120 by 65: 10 on each side, 20
    // above and 5 below.
    SetBoxSizeLimits(box, wxSize(contentMin.x + 2 * border, contentMin.y + top + bottom));
}

std::string TypeName(const wxWindow* window)
{
    const char* mangled = typeid(*window).name();
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free. If it
    // fails, the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string Quoted(const wxString& text)
{
    return "\"" + std::string(text.utf8_str()) + "\"";
}

std::string Description(wxWindow* view)
{
    if (auto* label = dynamic_cast<wxStaticText*>(view))
        return "Label: " + Quoted(label->GetLabel());
    if (auto* check = dynamic_cast<wxCheckBox*>(view))
        return std::string("Checkbox: ") + (check->GetValue() ? "[X] " : "[ ] ") +
               std::string(check->GetLabel().utf8_str());
    if (auto* button = dynamic_cast<wxButton*>(view))
        return "Button: " + Quoted(button->GetLabel());
    if (auto* text = dynamic_cast<wxTextCtrl*>(view))
        return "TextField: " + Quoted(text->GetValue());
    if (auto* slider = dynamic_cast<wxSlider*>(view))
        return "Slider: " + std::to_string(slider->GetValue());
    if (auto* combo = dynamic_cast<wxComboBox*>(view))
        return "ComboBox: " + Quoted(combo->GetValue());
    if (dynamic_cast<wxDataViewCtrl*>(view))
        return "Table";
    if (auto* notebook = dynamic_cast<wxNotebook*>(view))
        return "Tabs: " + std::to_string(notebook->GetPageCount()) + " pages";
    // This test comes before the one for sizers, so a panel reads as a box even when a box sizer
    // arranges its children.
    if (dynamic_cast<wxPanel*>(view))
        return "Box";
    // A view with no sizer, or with another kind of sizer, falls through to its type name.
    if (auto* sizer = dynamic_cast<wxBoxSizer*>(view->GetSizer()))
        return sizer->GetOrientation() == wxVERTICAL ? "Column" : "Line";
    return "View: " + TypeName(view);
}

void DumpLine(wxWindow* view, int depth, std::ostream& out)
{
    // These are the toolkit's own pixels with y from the top, not the DIP frame that ViewFrame
    // reports.
    const wxPoint position = view->GetPosition();
    const wxSize extent = view->GetSize();
    out << std::string(2 * depth, ' ') << Description(view) << " [" << position.x << "," << position.y << " "
        << extent.x << "x" << extent.y << "]";
    if (view->GetSizer())
        out << " (has sizer)";
    if (IsMarkedNeedsLayout(view))
        out << " (needs layout)";
    // Flushing each line keeps what was written so far even if the dump stops partway.
    out << "\n" << std::flush;
    for (wxWindow* child : view->GetChildren())
        if (!child->IsTopLevel())
            DumpLine(child, depth + 1, out);
}

} // namespace

rect ViewFrame(wxWindow* view)
{
    wxPoint position = view->GetPosition();
    const wxSize extent = view->GetSize();
    // The distance from the parent's bottom edge to the view's bottom edge: in a client area 400
    // high, a view at y 50 with height 100 gets 400 - 150 = 250. A window without a parent keeps
    // its y.
    if (wxWindow* parent = view->GetParent())
        position.y = parent->GetClientSize().y - (position.y + extent.y);
    // Converted after the flip, because the client height used there is in pixels.
    const wxPoint origin = view->ToDIP(position);
    const wxSize dips = view->ToDIP(extent);
    return rect(origin.x, origin.y, dips.x, dips.y);
}

void SetViewFrame(wxWindow* view, const rect& frame)
{
    int x = frame.origin.x, y = frame.origin.y, w = frame.size.width, h = frame.size.height;
    if (wxWindow* parent = view->GetParent()) {
        x = parent->FromDIP(x);
        w = parent->FromDIP(w);
        h = parent->FromDIP(h);
        // The reverse of ViewFrame: y 250 and height 100 in a client area of 400 give 50 from the
        // top. The height must already be in pixels here, so it is converted first.
        y = parent->GetClientSize().y - (parent->FromDIP(y) + h);
    }
    view->SetSize(x, y, w, h, kViewSizeFlags);
}

void AddSubview(wxWindow* parent, wxWindow* child, int index)
{
    // A view already in this parent stays where it is, whatever the index.
    if (child->GetParent() == parent)
        return;
    SetStructureChanged();
    DetachFromSizer(child);
    child->Reparent(parent);
    // The constraints are stored in DIPs, so they are turned into pixels anew for the view's new
    // place.
    ApplySizeConstraintsTree(child);
    const int count = int(parent->GetChildren().size());
    // Reparent put the child last, at count - 1. With three views already there, index 1 moves it
    // before the second, while 3 or more leaves it at the end.
    if (index >= 0 && index < count - 1)
        child->MoveBeforeInTabOrder(parent->GetChildren()[index]);
    MarkNeedsLayout(child);

    if (auto* box = dynamic_cast<wxStaticBox*>(parent)) {
        ArrangeBox(box, child);
    } else if (dynamic_cast<YellowBgView*>(parent)) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(child, 1, wxEXPAND, 0);
        parent->SetSizer(sizer);
    } else if (auto* splitter = dynamic_cast<wxSplitterWindow*>(parent)) {
        // A first child waits alone; the arrival of the second splits the window, with the older
        // child on the left and the sash at 300 DIPs.
        if (splitter->GetChildren().size() == 2)
            splitter->SplitVertically(splitter->GetChildren()[0], splitter->GetChildren()[1],
                                      splitter->FromDIP(300));
    }
}

void RemoveSubview(wxWindow* parent, int index)
{
    // An index outside the list is ignored, which also covers a parent with no children.
    if (index < 0 || index >= int(parent->GetChildren().size()))
        return;
    wxWindow* child = parent->GetChildren()[index];
    DetachFromSizer(child);
    child->Reparent(MyNullView::Get());
    SetStructureChanged();
    MarkNeedsLayout(parent);
}

void RemoveSubviews(wxWindow* parent)
{
    // Passing false empties the sizer without destroying its windows, which are still to be
    // parked.
    if (wxSizer* sizer = parent->GetSizer())
        sizer->Clear(false);
    // A child the toolkit refuses to move would otherwise be met forever.
    while (!parent->GetChildren().empty())
        if (!parent->GetChildren().front()->Reparent(MyNullView::Get()))
            break;
    SetStructureChanged();
    MarkNeedsLayout(parent);
}

void SetWindowContent(wxWindow* window, wxWindow* content)
{
    if (content->GetParent() == window)
        return;
    SetStructureChanged();
    // Read before the move, since it is measured from the old parent's bottom edge. Setting it
    // again afterwards gives the content the same DIP frame in its new window.
    const rect frame = ViewFrame(content);
    DetachFromSizer(content);
    content->Reparent(window);
    ApplySizeConstraintsTree(content);
    MarkNeedsLayout(content);
    SetViewFrame(content, frame);
    // With an empty sizer the window's own Layout never stretches the content
    // over the whole client area.
    if (!window->GetSizer())
        window->SetSizer(new wxBoxSizer(wxVERTICAL));
}

void DumpViewTree(wxWindow* window, std::ostream& out)
{
    DumpLine(window, 0, out);
}

} // namespace PN
