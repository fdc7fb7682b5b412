/*
 * Builds the native controls behind the scripts' "add-" calls. A factory takes its parent window
 * from PlacedParent, or from ParkingWindow when the script names no parent, converts the rect from
 * DIPs, creates the control and passes it through Registered, which yields the script's view.
 * Events bound here end in the Corvel dispatcher, and containers also pass their size changes on
 * to the layout. RegisterControlFactorySchemeProcedures publishes the factories under their Scheme
 * names.
 */
#include "Corvel/ControlFactories.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Dispatch.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/AutoWrapStaticText.h"
#include "Corvel/Windows/DraggableColorPicker.h"
#include "Corvel/Windows/DrawnViews.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/MyComboBox.h"
#include "Corvel/Windows/MyImageWell.h"
#include "Corvel/Windows/MyNotebook.h"
#include "Corvel/Windows/MyNullView.h"
#include "Corvel/Windows/MyTextCtrl.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace PN {
namespace {

void RequireApplication()
{
    // Windows exist only once the toolkit runs (a test of the bindings alone has none).
    if (!wxTheApp)
        throw std::runtime_error("Controls can only be made while the application runs.");
}


// The box, tab and scroll factories use the rect's size; the others take its origin at most and
// leave the size to the control.
wxSize SizeIn(wxWindow* parent, const rect& frame)
{
    return parent->FromDIP(wxSize(frame.size.width, frame.size.height));
}


// The returned view does not own the control. The toolkit's parent window destroys its children,
// which is why the factories never delete what they make.
view Registered(wxWindow* control)
{
    RegisterCorvelWindow(control);
    return view(control);
}

void StretchBothWays(wxWindow* control)
{
    SetWindowGravity(control, false, false, true, false, false, true);
}

// The handler captures nothing, so the dispatcher has to find the control through the event
// itself. The event is not skipped: it counts as handled here and does not travel on to the parent
// windows.
template <typename Event>
void DispatchOn(wxWindow* control, const Event& type)
{
    control->Bind(type, [](wxCommandEvent& event) { DispatchControlEvent(event); });
}

// Children follow the window's size by their gravity; the toolkit's own size
// processing still runs.
void FeedLayoutOnSize(wxWindow* window)
{
    // The raw pointer is good for as long as the handler can run, since the handler is bound to
    // that same window and goes with it.
    window->Bind(wxEVT_SIZE, [window](wxSizeEvent& event) {
        event.Skip();
        WindowSizeChanged(window);
    });
}

// Bytes that are not valid UTF-8 give an empty string, so the control then shows no text from
// them.
wxString FromUTF8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

view add_label(view& parent, const std::string& text, rect& frame, bool rightAligned)
{
    wxWindow* p = PlacedParent(parent);
    // Without wxST_NO_AUTORESIZE a later label change would shrink or grow the control to fit its
    // text, and the right alignment would lose its effect.
    return Registered(new AutoWrapStaticText(p, wxID_ANY, FromUTF8(text), PlacedPosition(p, frame), wxDefaultSize,
                                             wxST_NO_AUTORESIZE | (rightAligned ? wxALIGN_RIGHT : 0)));
}

view add_link()
{
    // The toolkit asserts when label and address are both empty at creation:
    // the label is emptied right after.
    auto* link = new wxHyperlinkCtrl(ParkingWindow(), wxID_ANY, " ", wxEmptyString);
    link->SetLabel(wxEmptyString);
    link->SetURL(wxEmptyString); // it took the label as its address
    return Registered(link);
}

view add_text(view& parent, const std::string& text, const GuileSymbol& kind, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* field = new MyTextCtrl(p, PlacedPosition(p, frame), kind.Name());
    field->SetStringValue(text);
    return Registered(field);
}

view add_search_field()
{
    auto* search = new wxSearchCtrl(ParkingWindow(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    search->Bind(wxEVT_SEARCH, [](wxCommandEvent& event) {
        event.Skip();
        DispatchControlEvent(event);
    });
    search->Bind(wxEVT_TEXT, [](wxCommandEvent& event) { DispatchControlEvent(event); });
    // Leaving the field reports too. A focus event is no command event, so the control itself is
    // handed to DispatchViewEvent; Skip lets the toolkit finish its own focus handling.
    search->Bind(wxEVT_KILL_FOCUS, [search](wxFocusEvent& event) {
        event.Skip();
        DispatchViewEvent(search);
    });
    return Registered(search);
}

// Nothing is bound here, so edits in the area do not reach the dispatcher through this factory. A
// read-only area still lets the user select and copy.
view add_text_area(view& parent, bool editable, const std::string& text, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    return Registered(new wxTextCtrl(p, wxID_ANY, FromUTF8(text), PlacedPosition(p, frame), wxDefaultSize,
                                     wxTE_MULTILINE | (editable ? 0 : wxTE_READONLY)));
}

view add_button(view& parent, const std::string& label, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    // Sized for a longer text, so that a label changed later still fits.
    auto* button = new wxButton(p, wxID_ANY, FromUTF8(label) + "MMM", PlacedPosition(p, frame), wxDefaultSize, 0);
    // SetLabelText also escapes ampersands, so "Cut & Paste" shows as written; the constructor
    // would read the ampersand as a mnemonic mark.
    button->SetLabelText(FromUTF8(label));
    DispatchOn(button, wxEVT_BUTTON);
    return Registered(button);
}

view add_help_button(view& parent, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* button = new wxBitmapButton(p, wxID_ANY, wxArtProvider::GetBitmap(wxART_HELP, wxART_BUTTON),
                                      PlacedPosition(p, frame), wxDefaultSize, 0);
    DispatchOn(button, wxEVT_BUTTON);
    return Registered(button);
}

// A check box or radio button: the label's ampersands show as themselves.
template <typename Control, typename Event>
view AddLabelledToggle(view& parent, const std::string& label, rect& frame, const Event& type)
{
    wxWindow* p = PlacedParent(parent);
    // EscapeMnemonics doubles each ampersand: "R&D" is passed as "R&&D" and shown as "R&D".
    auto* control = new Control(p, wxID_ANY, wxControl::EscapeMnemonics(FromUTF8(label)), PlacedPosition(p, frame),
                                wxDefaultSize, 0);
    DispatchOn(control, type);
    return Registered(control);
}

view add_checkbox(view& parent, const std::string& label, rect& frame)
{
    return AddLabelledToggle<wxCheckBox>(parent, label, frame, wxEVT_CHECKBOX);
}

// The style is 0, without wxRB_GROUP, so radio buttons made one after another under the same
// parent form one group, and choosing one clears the others.
view add_radio(view& parent, const std::string& label, rect& frame)
{
    return AddLabelledToggle<wxRadioButton>(parent, label, frame, wxEVT_RADIOBUTTON);
}

// The unnamed argument must be given by the script but is ignored.
view add_slider(view& parent, int ticks, SCM, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    // The 0 to 10000 range is the scale SliderTickPositions computes for; change both together.
    // The slider starts at 50, close to its left end.
    auto* slider = new wxSlider(p, wxID_ANY, 50, 0, 10000, PlacedPosition(p, frame), wxDefaultSize, wxSL_HORIZONTAL);
    for (int tick : SliderTickPositions(ticks))
        slider->SetTick(tick);
    DispatchOn(slider, wxEVT_SLIDER);
    return Registered(slider);
}

view add_box(view& parent, const std::string& title, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* box = new wxStaticBox(p, wxID_ANY, wxControl::EscapeMnemonics(FromUTF8(title)), PlacedPosition(p, frame),
                                SizeIn(p, frame), 0);
    // Registered before the size handler is bound, so that a size change passed on finds a box the
    // layout already knows.
    view made = Registered(box);
    FeedLayoutOnSize(box);
    return made;
}

view add_tab(view& parent, SCM titles, rect& frame, SCM)
{
    wxWindow* p = PlacedParent(parent);
    // The titles are read before the notebook is made, so a bad list leaves no control behind,
    // unlike in add_combo_box.
    const auto names = CatchSchemeError([&] { return FromSCM<std::vector<std::string>>(titles, 2, "add-tab"); });
    auto* notebook = new MyNotebook(p, PlacedPosition(p, frame), SizeIn(p, frame));
    view made = Registered(notebook);
    // Each page is registered as a window of its own and feeds the layout, so that controls placed
    // on it follow the page's size. An empty list gives a notebook without pages.
    for (const std::string& name : names) {
        auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
        RegisterCorvelWindow(page);
        notebook->AddTab(page, FromUTF8(name));
        FeedLayoutOnSize(page);
    }
    return made;
}

view add_combo_box(view& parent, SCM items, const std::string& unit, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* combo = new MyComboBox(p, PlacedPosition(p, frame));
    view made = Registered(combo);
    DispatchOn(combo, wxEVT_COMBOBOX);
    // Picking an item and typing text are separate events; both are reported.
    DispatchOn(combo, wxEVT_TEXT);
    // Made before the items are read: a bad list leaves an empty box behind.
    const bool numeric = CatchSchemeError([&] { return scm_is_number(scm_car(items)) != 0; });
    // The first item alone decides: a list starting with a number must hold only numbers, so (1
    // "a") fails in the conversion to doubles. An empty list has no first item and already fails
    // in scm_car.
    if (numeric) {
        // Set before the loop, because the combo box itself turns each number into its text.
        combo->SetNumeric(true, unit);
        for (double item : CatchSchemeError([&] { return FromSCM<std::vector<double>>(items, 2, "add-combo-box"); }))
            combo->Append(FromUTF8(combo->NumberText(item)));
    } else {
        for (const std::string& item :
             CatchSchemeError([&] { return FromSCM<std::vector<std::string>>(items, 2, "add-combo-box"); }))
            combo->Append(FromUTF8(item));
    }
    return made;
}

// The gauge runs from 0 to 1000, so half done is 500. The unnamed bool is ignored.
view add_progress_indicator(view& parent, bool, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    return Registered(new wxGauge(p, wxID_ANY, 1000, PlacedPosition(p, frame), wxDefaultSize, wxGA_HORIZONTAL));
}

view add_color_well_view(view& parent, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* picker = new DraggableColorPicker(p, PlacedPosition(p, frame));
    picker->Bind(wxEVT_COLOURPICKER_CHANGED, [](wxColourPickerEvent& event) { DispatchControlEvent(event); });
    return Registered(picker);
}

view add_image_well_view(view& parent, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    return Registered(new MyImageWell(p, PlacedPosition(p, frame)));
}

view add_scroll_view(view& parent, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    auto* scroll = new wxScrolledWindow(p, wxID_ANY, PlacedPosition(p, frame), SizeIn(p, frame),
                                        wxVSCROLL | wxBORDER_NONE);
    // A horizontal rate of 0 switches sideways scrolling off; vertically one step is 10 DIPs.
    scroll->SetScrollRate(0, scroll->FromDIP(10));
    return Registered(scroll);
}

view add_auto_layout_view(bool vertical)
{
    auto* container = new AutoLayoutWindow(ParkingWindow(), vertical ? wxVERTICAL : wxHORIZONTAL);
    view made = Registered(container);
    FeedLayoutOnSize(container);
    return made;
}

view add_filler_view()
{
    auto* filler = new FillerWindow(ParkingWindow());
    view made = Registered(filler);
    // Keep this after Registered: it changes the gravity of a window the layout already knows.
    StretchBothWays(filler);
    return made;
}

view add_split_view()
{
    // The splitter starts without panes, and nothing here splits it. With wxSP_LIVE_UPDATE panes
    // are resized while the sash is dragged, not only on release.
    auto* splitter = new wxSplitterWindow(ParkingWindow(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_3DBORDER | wxSP_LIVE_UPDATE, "splitter");
    view made = Registered(splitter);
    StretchBothWays(splitter);
    return made;
}

view add_yellow_bg()
{
    return Registered(new YellowBgView(ParkingWindow()));
}

// The rect is checked by the bindings, but the view decides its own geometry.
view add_special_paste_view(view& parent, rect&)
{
    return Registered(new SpecialPasteView(PlacedParent(parent)));
}

view add_fade_curve_view(view& parent, rect&)
{
    return Registered(new FadeCurveView(PlacedParent(parent)));
}

} // namespace

wxWindow* ParkingWindow()
{
    // Checked first, so that a run without the toolkit gets an exception before the dialog is
    // asked for.
    RequireApplication();
    return MyNullView::Get();
}

// The null view has no window, and the toolkit refuses (or later crashes on)
// most parentless controls: an error instead.
wxWindow* PlacedParent(const view& parent)
{
    // This check comes first because without an application a view has no window either, and the
    // message about the null view would mislead.
    RequireApplication();
    wxWindow* window = parent.wx();
    if (!window)
        throw std::invalid_argument("The parent view is the null view; no control was made.");
    return window;
}

wxPoint PlacedPosition(wxWindow* parent, const rect& frame)
{
    return parent->FromDIP(wxPoint(frame.origin.x, frame.origin.y));
}

std::vector<int> SliderTickPositions(int count)
{
    std::vector<int> ticks;
    if (count <= 0)
        return ticks;
    const unsigned n = static_cast<unsigned>(count);
    // Dividing by n + 1 leaves no tick on the right end: 3 ticks give 2500, 5000 and 7500, and 2
    // give 3333 and 6666, rounded down.
    for (unsigned k = 1; k <= n; ++k)
        ticks.push_back(static_cast<int>(k * 10000u / (n + 1)));
    return ticks;
}

void RegisterControlFactorySchemeProcedures()
{
    // Static, so the table outlives the call and the lambda below can use it without a capture.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("add-label", add_label),
        PN_SCHEME_PROCEDURE("add-link", add_link),
        PN_SCHEME_PROCEDURE("add-text", add_text),
        PN_SCHEME_PROCEDURE("add-text-area", add_text_area),
        PN_SCHEME_PROCEDURE("add-button", add_button),
        PN_SCHEME_PROCEDURE("add-help-button", add_help_button),
        PN_SCHEME_PROCEDURE("add-checkbox", add_checkbox),
        PN_SCHEME_PROCEDURE("add-radio", add_radio),
        PN_SCHEME_PROCEDURE("add-slider", add_slider),
        PN_SCHEME_PROCEDURE("add-box", add_box),
        PN_SCHEME_PROCEDURE("add-tab", add_tab),
        PN_SCHEME_PROCEDURE("add-combo-box", add_combo_box),
        PN_SCHEME_PROCEDURE("add-progress-indicator", add_progress_indicator),
        PN_SCHEME_PROCEDURE("add-color-well-view", add_color_well_view),
        PN_SCHEME_PROCEDURE("add-image-well-view", add_image_well_view),
        PN_SCHEME_PROCEDURE("add-scroll-view", add_scroll_view),
        PN_SCHEME_PROCEDURE("add-auto-layout-view", add_auto_layout_view),
        PN_SCHEME_PROCEDURE("add-filler-view", add_filler_view),
        PN_SCHEME_PROCEDURE("add-split-view", add_split_view),
        PN_SCHEME_PROCEDURE("add-yellow-bg", add_yellow_bg),
        PN_SCHEME_PROCEDURE("add-search-field", add_search_field),
        PN_SCHEME_PROCEDURE("add-special-paste-view", add_special_paste_view),
        PN_SCHEME_PROCEDURE("add-fade-curve-view", add_fade_curve_view),
    };
    static std::once_flag once;
    // Should AddSchemeProcedures throw, the flag stays unset and the next call tries again.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
