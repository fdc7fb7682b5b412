/*
 * Converts between numbers and the box's text. SetNumeric decides how both directions work, so it
 * comes before SetDoubleValue; it does not rewrite text already shown.
 */
#include "Corvel/Windows/MyComboBox.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace PN {

MyComboBox::MyComboBox(wxWindow* parent, const wxPoint& position)
    : wxComboBox(parent, wxID_ANY, wxEmptyString, position, wxDefaultSize, 0, nullptr, 0)
{
}

MyComboBox::~MyComboBox() = default;

void MyComboBox::SetNumeric(bool numeric, const std::string& unit)
{
    numeric_ = numeric;
    unit_ = unit;
}

std::string MyComboBox::NumberText(double value) const
{
    char digits[64];
    // 0.1 becomes 0.10000000000000001.
    std::snprintf(digits, sizeof digits, "%.*g", 17, value);
    std::string text = digits;
    if (numeric_ && !unit_.empty())
        text += " " + unit_;
    return text;
}

void MyComboBox::SetDoubleValue(double value)
{
    SetValue(wxString::FromUTF8(NumberText(value)));
}

SCM MyComboBox::GetSCMValue() const
{
    const std::string text = GetValue().utf8_string();
    // atof stops at the unit, so "2.5 ms" gives 2.5.
    if (numeric_)
        return scm_from_double(std::atof(text.c_str()));
    return scm_from_utf8_stringn(text.data(), text.size());
}

} // namespace PN
