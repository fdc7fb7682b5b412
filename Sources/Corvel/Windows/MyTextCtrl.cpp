#include "Corvel/Windows/MyTextCtrl.h"

#include "Corvel/ControlText.h"
#include "Corvel/Dispatch.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>
#include <wx/valnum.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdio>

namespace PN {
namespace {

// What a Scheme validator answered.
struct ValidatorReply {
    bool valid = false;
    std::string text;
};

long StyleOfKind(const std::string& kind)
{
    return kind == "multiline-string" ? wxTE_PROCESS_ENTER | wxTE_MULTILINE : wxTE_PROCESS_ENTER;
}

} // namespace

// Anything but #f or a string fails the conversion, so the call protocol
// logs the call as not completed and the text counts as refused.
template <>
struct FromSCMHelper<ValidatorReply> {
    static ValidatorReply Impl(SCM value, unsigned long position, const char* caller)
    {
        if (scm_is_false(value))
            return ValidatorReply();
        if (!scm_is_string(value))
            scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "string or #f");
        return ValidatorReply{true, FromSCM<std::string>(value, position, caller)};
    }
};

MyTextCtrl::MyTextCtrl(wxWindow* parent, const wxPoint& position, const std::string& kind)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, position, wxDefaultSize, StyleOfKind(kind), wxDefaultValidator,
                 wxString::FromUTF8(kind))
{
    if (kind == "float") {
        wxFloatingPointValidator<double> validator(&number_, wxNUM_VAL_NO_TRAILING_ZEROES);
        validator.SetRange(-DBL_MAX, DBL_MAX);
        SetValidator(validator);
    } else if (kind == "int") {
        SetValidator(wxIntegerValidator<long long>(&integer_));
    }
    Bind(wxEVT_TEXT_ENTER, &MyTextCtrl::OnEnter, this);
    Bind(wxEVT_TEXT, &MyTextCtrl::OnText, this);
    Bind(wxEVT_KILL_FOCUS, &MyTextCtrl::OnKillFocus, this);
}

MyTextCtrl::~MyTextCtrl() = default;

bool MyTextCtrl::Validate(std::string& text) const
{
    if (validator_.IsNull())
        return true;
    const auto reply = CallGuile<ValidatorReply>(GuileCallSite(validator_.Get(), "text field validator"), text);
    if (reply.valid)
        text = reply.text;
    return reply.valid;
}

void MyTextCtrl::SetStringValue(const std::string& text)
{
    std::string shown = text;
    if (!Validate(shown))
        shown.clear();
    const wxString next = wxString::FromUTF8(shown);
    if (next != GetValue()) {
        const long oldCaret = GetInsertionPoint();
        const long oldLength = GetLastPosition();
        SetValue(next);
        const long newLength = GetLastPosition();
        SetInsertionPoint(std::clamp(oldCaret + newLength - oldLength, 0L, newLength));
    }
    // A numeric field's number follows its text: the window's next transfer
    // to its controls (when it is shown) writes the number back as text.
    if (wxValidator* numeric = GetValidator())
        numeric->TransferFromWindow();
}

void MyTextCtrl::SetDoubleValue(double value)
{
    number_ = value;
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    SetValue(text);
}

void MyTextCtrl::SetIntegerValue(int64_t value)
{
    integer_ = value;
    number_ = static_cast<double>(value);
    if (HasIntegerValidator()) {
        GetValidator()->TransferToWindow();
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    SetValue(text);
}

bool MyTextCtrl::HasIntegerValidator() const
{
    return dynamic_cast<wxIntegerValidator<long long>*>(const_cast<MyTextCtrl*>(this)->GetValidator()) != nullptr;
}

SCM MyTextCtrl::GetSCMValue()
{
    std::string text = ControlTextUTF8(GetValue());
    if (!Validate(text))
        text.clear();
    if (wxValidator* numeric = GetValidator()) {
        // A text that does not parse or lies out of range keeps the number.
        numeric->TransferFromWindow();
        if (HasIntegerValidator())
            return scm_from_int64(integer_);
        return scm_from_double(number_);
    }
    return scm_from_utf8_stringn(text.data(), text.size());
}

void MyTextCtrl::SetSchemeValidator(SCM procedure)
{
    validator_ = procedure && !scm_is_false(procedure) ? ProtectedSCM(procedure) : ProtectedSCM();
}

bool MyTextCtrl::Commit()
{
    const std::string shown = ControlTextUTF8(GetValue());
    std::string text = shown;
    if (!Validate(text))
        return false;
    if (text != shown)
        SetValue(wxString::FromUTF8(text)); // a continuous field commits the rewritten text from here
    if (text != lastCommitted_) {
        lastCommitted_ = text;
        DispatchViewEvent(this);
    }
    return true;
}

void MyTextCtrl::OnEnter(wxCommandEvent& event)
{
    event.Skip();
    Commit();
}

void MyTextCtrl::OnText(wxCommandEvent& event)
{
    event.Skip();
    if (continuous_)
        Commit();
}

void MyTextCtrl::OnKillFocus(wxFocusEvent& event)
{
    event.Skip();
    if (IsBeingDeleted() || Commit())
        return;
    // Given back after the focus change has finished, or it would be lost again.
    wxWeakRef<MyTextCtrl> self(this);
    MainThreadCaller().Call([self] {
        if (self)
            self->SetFocus();
    });
}

} // namespace PN
