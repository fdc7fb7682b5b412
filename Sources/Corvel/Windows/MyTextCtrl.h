#pragma once
// The scripts' text field. It may carry a numeric validator chosen by its kind
// and a Scheme validator that accepts, refuses or rewrites the text, and it
// reports an edit to the scripts only when it is committed: on Enter, on the
// loss of focus, or on every change when it is continuous. A commit that does
// not change the text since the last one reports nothing. Main thread only.

#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/textctrl.h>

#include <cstdint>
#include <string>

class wxFocusEvent;

namespace PN {

class MyTextCtrl : public wxTextCtrl {
public:
    // kind: "multiline-string", "float", "int"; any other name is a plain
    // single-line field.
    MyTextCtrl(wxWindow* parent, const wxPoint& position, const std::string& kind);
    ~MyTextCtrl() override;

    // With no Scheme validator true and the text unchanged; otherwise the
    // validator's answer: #f refuses, a string replaces the text. A validator
    // that fails or answers anything else refuses.
    bool Validate(std::string& text) const;

    // The text validated (a refused one shows as empty); the caret keeps its
    // distance from the end.
    void SetStringValue(const std::string& text);
    void SetDoubleValue(double value);
    void SetIntegerValue(int64_t value);
    // A real for a float field, an exact integer for an int field (a text that
    // does not parse leaves the previous number), else the validated text.
    // In Guile mode.
    SCM GetSCMValue();

    void SetSchemeValidator(SCM procedure); // null or #f: none
    void SetContinuous(bool continuous) { continuous_ = continuous; }
    bool IsContinuous() const { return continuous_; }

    // Validates the shown text, shows a rewritten one, and dispatches when
    // the text differs from the last committed one. False when refused.
    bool Commit();

    const std::string& LastCommittedText() const { return lastCommitted_; }

private:
    void OnEnter(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    bool HasIntegerValidator() const;

    std::string lastCommitted_;
    ProtectedSCM validator_;
    double number_ = 0;
    long long integer_ = 0;
    bool continuous_ = false;
};

} // namespace PN
