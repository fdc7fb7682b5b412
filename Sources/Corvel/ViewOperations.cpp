// The scripts' generic procedures on controls: value, text, font, range,
// tabs, focus, visibility, key equivalent, placeholder and the rest. Each
// finds out what kind of control the view is, in a fixed order (a kind
// includes its subclasses); a kind a procedure does not serve is logged as a
// warning naming the procedure and the control's class, and left alone.
// Main thread only.

#include "Corvel/CallAfterDelay.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/DeferredWindowCalls.h"
#include "Corvel/ImageStore.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/PictureSCM.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Corvel/Windows/DrawnViews.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/MyComboBox.h"
#include "Corvel/Windows/MyImageWell.h"
#include "Corvel/Windows/MyNotebook.h"
#include "Corvel/Windows/MyPopUp.h"
#include "Corvel/Windows/MyTableModel.h"
#include "Corvel/Windows/MyTextCtrl.h"
#include "Utils/Assert.h"
#include "Corvel/ControlText.h"
#include "Utils/Gui/ParseShortcut.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/Logging.h"

#include <cxxabi.h>
#include <libguile.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/clrpicker.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace PN {
namespace {

// Script values of sliders are positions / 10,000, of gauges / 1,000.
constexpr double kSliderScale = 10000.0;
// A script value of 0.25 is position 2500 on a slider and 250 on a gauge.
constexpr double kGaugeScale = 1000.0;

// Null in gives null out, so callers may pass a view's control without testing it first.
template <typename Kind>
Kind* As(wxWindow* w)
{
    return dynamic_cast<Kind*>(w);
}

// The control's class as its run-time type information names it.
std::string RuntimeTypeName(const wxWindow* w)
{
    // Dereferencing gives the type of the object itself rather than wxWindow; the pointer must
    // therefore not be null.
    const char* mangled = typeid(*w).name();
    int status = 0;
    // The demangler allocates its result with malloc, so free has to release it. If demangling
    // fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

// The operation text ends in a colon and a space, and the class name is appended directly. It logs
// and returns; the caller goes on.
void NotImplemented(const char* operation, const wxWindow* w)
{
    PN_LOG_WARN << operation << RuntimeTypeName(w);
}

// The reports of the tab and content procedures: expression "false" in the
// procedure's own words.
void ReportUnsupported(const char* function, int line)
{
    // The line comes from the caller, so the report points at the procedure that met the wrong
    // control and not at this helper.
    Assertion("false", __FILE__, line, function);
}

// Clamps to the range 0 to 1, then cuts off the fraction: 0.5 gives 127.5 and so 127, while 1 and
// above give 255.
unsigned char DeviceComponent(float c)
{
    if (c <= 0)
        return 0;
    if (c >= 1)
        return 255;
    return static_cast<unsigned char>(c * 255);
}

// A script colour has no opacity here; the result is fully opaque.
wxColour DeviceColour(const color& c)
{
    return wxColour(DeviceComponent(c.red), DeviceComponent(c.green), DeviceComponent(c.blue), 255);
}

// Marks the window and everything inside it. Top-level children, such as a dialog owned by the
// window, are not part of its layout and are passed over.
void MarkTreeNeedsLayout(wxWindow* w)
{
    MarkNeedsLayout(w);
    for (wxWindow* child : w->GetChildren())
        if (!child->IsTopLevel())
            MarkTreeNeedsLayout(child);
}

// Best size at the same position, then a layout pass.
void ResizeToBest(wxWindow* w)
{
    // The toolkit caches the best size, so without this the control would keep the size of its old
    // text.
    w->InvalidateBestSize();
    w->SetSize(wxRect(w->GetPosition(), w->GetBestSize()));
    MarkNeedsLayout(w);
}

// ------------------------------------------------------------ values

void view_set_value_color(Self<view> self, const color& value)
{
    wxWindow* w = self->wx();
    // A view may have no control behind it. The setters then do nothing, without a warning, since
    // there is no class to name.
    if (!w)
        return;
    if (auto* picker = As<wxColourPickerCtrl>(w)) {
        picker->SetColour(DeviceColour(value));
    } else if (As<YellowBgView>(w)) {
        // The containers below take the new background over in the pass.
        w->SetBackgroundColour(DeviceColour(value));
        MarkTreeNeedsLayout(w);
        w->Refresh();
    } else {
        NotImplemented("view::set_value(color) not implemented for: ", w);
    }
}

void view_set_value_image(Self<view> self, const image& value)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    if (auto* well = As<MyImageWell>(w))
        well->SetImage(value.Picture());
    else
        NotImplemented("view::set_value(image) not implemented for: ", w);
}

void view_set_value_bool(Self<view> self, bool value)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    // Setting a check box from code sends no click event, so the script's own action does not run
    // in answer to it.
    if (auto* box = As<wxCheckBox>(w))
        box->SetValue(value);
    else if (auto* radio = As<wxRadioButton>(w))
        radio->SetValue(value);
    else
        NotImplemented("view::set_value(bool) not implemented for: ", w);
}

void view_set_value_int(Self<view> self, int value)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    if (auto* slider = As<wxSlider>(w))
        slider->SetValue(static_cast<int>(value * kSliderScale));
    else if (auto* combo = As<wxComboBox>(w))
        combo->SetValue(wxString::Format("%d", value));
    else if (auto* field = As<MyTextCtrl>(w))
        field->SetIntegerValue(value);
    else
        NotImplemented("view::set_value(int) not implemented for: ", w);
}

// Slider and gauge positions are whole numbers and the fraction is cut off: 0.12345 becomes 1234
// on a slider and 123 on a gauge.
void view_set_value_double(Self<view> self, double value)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    if (auto* slider = As<wxSlider>(w))
        slider->SetValue(static_cast<int>(value * kSliderScale));
    else if (auto* gauge = As<wxGauge>(w))
        gauge->SetValue(static_cast<int>(value * kGaugeScale));
    else if (auto* combo = As<MyComboBox>(w))
        combo->SetDoubleValue(value);
    else if (auto* field = As<MyTextCtrl>(w))
        field->SetDoubleValue(value);
    else
        NotImplemented("view::set_value(double) not implemented for: ", w);
}

void view_set_value_string(Self<view> self, const char* value)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    const wxString text = wxString::FromUTF8(value);
    // SetLabelText shows an ampersand as a character, where SetLabel would take it as the mark of
    // a keyboard mnemonic.
    if (auto* label = As<wxStaticText>(w))
        label->SetLabelText(text);
    else if (auto* own = As<MyTextCtrl>(w))
        own->SetStringValue(value);
    else if (auto* search = As<wxSearchCtrl>(w))
        search->SetValue(text);
    else if (auto* field = As<wxTextCtrl>(w))
        field->SetValue(text);
    else if (auto* combo = As<MyComboBox>(w))
        combo->SetValue(text);
    else if (auto* box = As<wxStaticBox>(w))
        box->SetLabelText(text);
    else
        NotImplemented("view::set_value(char *) not implemented for: ", w);
}

// The colour as the scripts' own make-color builds it, in the current module.
SCM PickerColour(const wxColour& c)
{
    std::ostringstream expression;
    // Seventeen significant digits carry a double through text without loss.
    expression.precision(17);
    // Bytes over 256, so full intensity reads back below 1.
    expression << "(make-color " << c.Red() / 256.0 << " " << c.Green() / 256.0 << " " << c.Blue() / 256.0 << ")";
    const std::string text = expression.str();
    // A colour set and read back comes out slightly lower: 0.5 is stored as byte 127 and returns
    // as 127 / 256 = 0.49609375.
    return CatchSchemeError([&] { return scm_c_eval_string(text.c_str()); });
}

// The kind of control decides the type of the result: a boolean, a number, a text, a colour or a
// picture. Sliders and gauges undo the scaling of the setters, so position 2500 of a slider reads
// 0.25. A view without control and an unserved kind both give 0.0, the latter with a warning.
SCM view_get_value(Self<view> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return scm_from_double(0.0);
    if (auto* box = As<wxCheckBox>(w))
        return scm_from_bool(box->GetValue());
    if (auto* radio = As<wxRadioButton>(w))
        return scm_from_bool(radio->GetValue());
    if (auto* slider = As<wxSlider>(w))
        return scm_from_double(slider->GetValue() / kSliderScale);
    if (auto* gauge = As<wxGauge>(w))
        return scm_from_double(gauge->GetValue() / kGaugeScale);
    // Asked before the general text kinds, as in the string setter, because this field decides
    // itself what Scheme value its content is.
    if (auto* own = As<MyTextCtrl>(w))
        return own->GetSCMValue();
    if (auto* search = As<wxSearchCtrl>(w))
        return ToSCM(ControlTextUTF8(search->GetValue()));
    if (auto* field = As<wxTextCtrl>(w))
        return ToSCM(ControlTextUTF8(field->GetValue()));
    if (auto* combo = As<MyComboBox>(w))
        return combo->GetSCMValue();
    if (auto* picker = As<wxColourPickerCtrl>(w))
        return PickerColour(picker->GetColour());
    if (auto* well = As<MyImageWell>(w))
        return ToSCM(well->GetImage());
    NotImplemented("view::get_value not implemented for: ", w);
    return scm_from_double(0.0);
}

// Bytes of any picture format the toolkit knows; an empty picture when
// they are none.
wxImage DecodePicture(const std::string& bytes)
{
    // The toolkit can load a format once its handler is installed; this is done on the first
    // decoding and not again.
    static std::once_flag handlers;
    std::call_once(handlers, [] { wxInitAllImageHandlers(); });
    wxImage picture;
    // No bytes is a normal case and gives an empty picture without a warning.
    if (bytes.empty())
        return picture;
    // The toolkit would report undecodable bytes in a message box of its own.
    wxLogNull quiet;
    // The stream reads the bytes where they are and makes no copy, so they must outlive it.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!picture.LoadFile(stream, wxBITMAP_TYPE_ANY))
        PN_LOG_WARN << "The image well could not decode a picture of " << bytes.size() << " bytes";
    return picture;
}

// Takes structured Scheme values for the kinds that need them. Unlike the plain setters it passes
// over other controls, and a view without control, without a warning.
void view_set_scm_value(Self<view> self, SCM value)
{
    wxWindow* w = self->wx();
    if (auto* paste = As<SpecialPasteView>(w)) {
        CatchSchemeError([&] { paste->SetSettings(value); });
    } else if (auto* fade = As<FadeCurveView>(w)) {
        CatchSchemeError([&] { fade->SetSettings(value); });
    } else if (auto* well = As<MyImageWell>(w)) {
        // Anything but a pair leaves the present picture in place.
        if (!scm_is_pair(value))
            return;
        // The pair's head (the picture's name) has no use in a well.
        const std::string bytes =
            CatchSchemeError([&] { return BytesFromSCM(scm_cdr(value), 2, "view-set-scm-value"); });
        // The well is offered the encoded bytes first; they are decoded here when it declines
        // them.
        if (!well->SetEncoded(bytes))
            well->SetImage(DecodePicture(bytes));
    }
}

// ------------------------------------------------------------ texts and looks

void view_set_text(Self<view> self, const char* text)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    // Any wxControl has a label to set; panels and other plain windows are logged and left as they
    // are.
    auto* control = As<wxControl>(w);
    if (!control) {
        NotImplemented("view::set_text not implemented for: ", w);
        return;
    }
    control->SetLabelText(wxString::FromUTF8(text));
    ResizeToBest(control);
}

void view_set_link(Self<view> self, const char* label, const char* address)
{
    // Covers both a view without control and one that is not a link, and neither is reported.
    auto* link = As<wxHyperlinkCtrl>(self->wx());
    if (!link)
        return;
    link->SetLabel(wxString::FromUTF8(label));
    link->SetURL(wxString::FromUTF8(address));
    // The new label may be longer or shorter, so the link is measured again.
    ResizeToBest(link);
}

void view_set_font_size(Self<view> self, float points)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    // A size of 0 brings back the toolkit's default font as a whole, face and weight included. Any
    // other size changes the control's present font, with the fraction dropped: 11.5 becomes 11.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (points != 0) {
        font = w->GetFont();
        font.SetPointSize(static_cast<int>(points));
    }
    w->SetFont(font);
}

void view_show_view(Self<view> self, bool show)
{
    // Show returns true when the visibility really changed, so showing a visible view again does
    // not count as a change of structure.
    if (wxWindow* w = self->wx())
        if (w->Show(show))
            SetStructureChanged();
}

void view_enable_view(Self<view> self, bool enable)
{
    // Disabling a window disables its children with it, so a container can be switched as a whole.
    if (wxWindow* w = self->wx())
        w->Enable(enable);
}

void view_set_focus(Self<view> self)
{
    if (wxWindow* w = self->wx())
        w->SetFocus();
}

void view_flash_view(Self<view> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    w->SetBackgroundColour(*wxRED);
    w->Refresh();
    // Paints at once instead of at the next paint event, so the red appears even if the script
    // keeps the main thread busy.
    w->Update();
    // The view may be destroyed within the half second: followed weakly.
    CallAfterDelay(
        [flashed = WeakWindowRef(w)] {
            if (wxWindow* v = flashed.Get())
                RestoreFlashedView(v);
        },
        500);
}

void view_set_range(Self<view> self, double minimum, double maximum)
{
    if (auto* slider = As<wxSlider>(self->wx())) {
        // The toolkit sets both ends together, so each step passes the other end as it stands; the
        // second reads back the minimum just set. A range of 0 to 1 ends up as 0 to 10000.
        slider->SetRange(static_cast<int>(minimum * kSliderScale), slider->GetMax());
        slider->SetRange(slider->GetMin(), static_cast<int>(maximum * kSliderScale));
    }
}

void view_set_slider_labels(Self<view>, SCM, int) {}
void view_set_editable(Self<view>, bool) {}

void view_set_scroll_document_size(Self<view> self, size extent)
{
    // The extent is in device-independent units. Where one unit is two pixels, 400 by 300 becomes
    // 800 by 600.
    if (auto* scrolled = As<wxScrolledWindow>(self->wx()))
        scrolled->SetVirtualSize(scrolled->FromDIP(wxSize(extent.width, extent.height)));
}

// ------------------------------------------------------------ containers and tabs

// The container and tab procedures report a control of the wrong kind; a
// view without control has no kind to report, and gets nothing done.
view view_content_view(Self<view> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return view();
    // These kinds hold their children directly, so the content view is the same window wrapped
    // again, not a child of it.
    if (As<wxPanel>(w) || As<wxStaticBox>(w) || As<wxScrolledWindow>(w))
        return view(w);
    ReportUnsupported("view view::content_view()", __LINE__);
    return view();
}

view view_content_view_page(Self<view> self, int index)
{
    if (!self->wx())
        return view();
    if (auto* book = As<wxBookCtrlBase>(self->wx())) {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned one. An index out of range gives an empty view without a report, which is kept
        // for the wrong kind of control.
        if (index >= 0 && size_t(index) < book->GetPageCount())
            return view(book->GetPage(size_t(index)));
        return view();
    }
    ReportUnsupported("view view::content_view(int)", __LINE__);
    return view();
}

// A result of 0 can mean the first tab, no control, the wrong kind of control or no selected page;
// callers cannot tell these apart.
int view_current_tab(Self<view> self)
{
    if (!self->wx())
        return 0;
    auto* book = As<wxBookCtrlBase>(self->wx());
    if (!book) {
        ReportUnsupported("int view::current_tab()", __LINE__);
        return 0;
    }
    const int selected = book->GetSelection();
    // With nothing selected the toolkit answers -1, which must not be used as a page number; the
    // search below then finds nothing and the warning is logged.
    wxWindow* current = selected == wxNOT_FOUND ? nullptr : book->GetPage(size_t(selected));
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        if (current && book->GetPage(i) == current)
            return int(i);
    PN_LOG_WARN << "view::current_tab(), couldn't find current page.";
    return 0;
}

void view_select_tab(Self<view> self, int index)
{
    if (!self->wx())
        return;
    auto* book = As<wxBookCtrlBase>(self->wx());
    if (!book) {
        ReportUnsupported("void view::select_tab(int)", __LINE__);
        return;
    }
    // SetSelection sends the page-change events, unlike ChangeSelection, so handlers run as they
    // do for a click on the tab. An index out of range is ignored.
    if (index >= 0 && size_t(index) < book->GetPageCount())
        book->SetSelection(size_t(index));
}

void view_show_tab(Self<view> self, int index, bool shown)
{
    if (!self->wx())
        return;
    // Only the scripts' own notebook can hide a tab.
    if (auto* book = As<MyNotebook>(self->wx())) {
        // The index is handed on without a range check here.
        book->ShowTab(index, shown);
        return;
    }
    ReportUnsupported("void view::show_tab(int, bool)", __LINE__);
}

// ------------------------------------------------------------ keys and fields

void view_set_key_equivalent(Self<view> self, const char* shortcut)
{
    wxWindow* w = self->wx();
    // The text is dereferenced and so must not be null; an empty one means no shortcut.
    if (!w || !*shortcut)
        return;
    // Accelerators belong to the frame around the control, so a control in any other kind of
    // top-level window gets none.
    auto* frame = As<CorvelFrame>(wxGetTopLevelParent(w));
    if (!frame)
        return;
    // A bare line feed is how the scripts write the Return key.
    const std::string text = std::string(shortcut) == "\n" ? std::string("Return") : std::string(shortcut);
    // The entry carries the control's id, which ties the key to this control.
    frame->AddAccelerator(ParseShortcut(text, w->GetId()));
}

void view_set_placeholder(Self<view> self, const char* text)
{
    // wxTextEntry is a separate base beside wxWindow, not derived from it. The dynamic cast
    // crosses over to it, which lets text fields and editable combo boxes share this code.
    if (auto* entry = As<wxTextEntry>(self->wx()))
        entry->SetHint(wxString::FromUTF8(text));
}

void view_set_validator(Self<view> self, SCM procedure)
{
    wxWindow* w = self->wx();
    if (auto* field = As<MyTextCtrl>(w))
        field->SetSchemeValidator(procedure);
    else if (w)
        NotImplemented("view::set_validator() not implemented for: ", w);
}

void view_set_continuous(Self<view> self, bool continuous)
{
    wxWindow* w = self->wx();
    // A MyComboBox is accepted without a warning, but nothing is set on it.
    if (auto* field = As<MyTextCtrl>(w))
        field->SetContinuous(continuous);
    else if (w && !As<MyComboBox>(w))
        NotImplemented("view::set_continuous() not implemented for: ", w);
}

void view_set_menu(Self<view> self, SCM menu)
{
    // A view without control is passed over quietly; the warning is for a control of another kind.
    if (auto* popUp = As<MyPopUp>(self->wx()))
        popUp->SetMenu(menu);
    else if (self->wx())
        PN_LOG_WARN << "view::set_menu(SCM menu), this is not a MyPopUp";
}

// The scripts' model of a table view, or null.
MyTableModel* TableModel(wxWindow* w)
{
    auto* table = As<wxDataViewCtrl>(w);
    // A data view with some other model gives null too, so the table procedures leave it alone.
    return table ? dynamic_cast<MyTableModel*>(table->GetModel()) : nullptr;
}

void view_refresh_table(Self<view> self)
{
    MyTableModel* model = TableModel(self->wx());
    if (!model)
        return;
    // Every row is read again from the scripts.
    model->Cleared();
    // The control is known to exist here, since a model was found through it. The repaint follows
    // the reset, so it draws the new rows.
    self->wx()->Refresh();
}

void view_set_table_selection(Self<view> self, SCM rows)
{
    MyTableModel* model = TableModel(self->wx());
    if (!model)
        return;
    // The script's list is converted to row numbers before the model is touched, so a list of the
    // wrong shape leaves the selection as it was.
    model->SetSelectedRows(
        CatchSchemeError([&] { return FromSCM<std::vector<int>>(rows, 2, "view-set-table-selection"); }));
}

} // namespace

void RegisterViewOperationSchemeProcedures()
{
    // Two names stand for several functions: "view-set-value" has one per value type, and
    // "view-content-view" one with and one without a page index. A further value type needs a
    // function of its own in the dispatcher's list.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("view-set-text", view_set_text),
        PN_SCHEME_PROCEDURE("view-set-link", view_set_link),
        PN_SCHEME_PROCEDURE("view-show-view", view_show_view),
        PN_SCHEME_PROCEDURE("view-enable-view", view_enable_view),
        PN_SCHEME_PROCEDURE("view-flash-view", view_flash_view),
        PN_SCHEME_DISPATCHER("view-set-value", "view_set_value", view_set_value_color, view_set_value_image,
                             view_set_value_bool, view_set_value_int, view_set_value_double, view_set_value_string),
        PN_SCHEME_PROCEDURE("view-set-font-size", view_set_font_size),
        PN_SCHEME_PROCEDURE("view-set-scm-value", view_set_scm_value),
        PN_SCHEME_PROCEDURE("view-get-value", view_get_value),
        PN_SCHEME_PROCEDURE("view-set-focus", view_set_focus),
        PN_SCHEME_PROCEDURE("view-set-range", view_set_range),
        PN_SCHEME_PROCEDURE("view-set-slider-labels", view_set_slider_labels),
        PN_SCHEME_DISPATCHER("view-content-view", "view_content_view", view_content_view, view_content_view_page),
        PN_SCHEME_PROCEDURE("view-current-tab", view_current_tab),
        PN_SCHEME_PROCEDURE("view-select-tab", view_select_tab),
        PN_SCHEME_PROCEDURE("view-show-tab", view_show_tab),
        PN_SCHEME_PROCEDURE("view-set-key-equivalent", view_set_key_equivalent),
        PN_SCHEME_PROCEDURE("view-set-placeholder", view_set_placeholder),
        PN_SCHEME_PROCEDURE("view-set-validator", view_set_validator),
        PN_SCHEME_PROCEDURE("view-set-editable", view_set_editable),
        PN_SCHEME_PROCEDURE("view-set-continuous", view_set_continuous),
        PN_SCHEME_PROCEDURE("view-set-menu", view_set_menu),
        PN_SCHEME_PROCEDURE("view-refresh-table", view_refresh_table),
        PN_SCHEME_PROCEDURE("view-set-table-selection", view_set_table_selection),
        PN_SCHEME_PROCEDURE("view-set-scroll-document-size", view_set_scroll_document_size),
    };
    static std::once_flag once;
    // Later calls find the flag set and add nothing.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
