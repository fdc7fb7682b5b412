#pragma once
// The scripts' combo box: a numeric one shows its numbers with a unit and
// reads back the leading number of its text. Main thread only.

#include <libguile.h>
#include <wx/combobox.h>

#include <string>

namespace PN {

class MyComboBox : public wxComboBox {
public:
    MyComboBox(wxWindow* parent, const wxPoint& position);
    ~MyComboBox() override;

    void SetNumeric(bool numeric, const std::string& unit);
    bool IsNumeric() const { return numeric_; }
    const std::string& Unit() const { return unit_; }

    // 17 significant digits, so the text reads back as the same double.
    void SetDoubleValue(double value);
    // A real when numeric (0 for a text with no leading number), else the text.
    SCM GetSCMValue() const;

    // The text SetDoubleValue shows, apart for the entries of a new list.
    std::string NumberText(double value) const;

private:
    bool numeric_ = false;
    std::string unit_;
};

} // namespace PN
