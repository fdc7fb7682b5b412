#pragma once
// The text of a control as the scripts get it: UTF-8 in Unicode normalisation
// form C, so that typed and pasted texts compare equal however the input
// method composed them.

#include <string>

class wxString;

namespace PN {

// Falls back to the plain UTF-8 form when the text cannot be normalised.
std::string ControlTextUTF8(const wxString& text);

} // namespace PN
