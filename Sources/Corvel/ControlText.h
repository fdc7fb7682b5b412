#pragma once
// The text of a control as the scripts get it: UTF-8 in Unicode normalisation
// form C, so that typed and pasted texts compare equal however the input
// method composed them.

#include <string>

class wxString;

namespace PN {

// Falls back to the plain UTF-8 form when the text cannot be normalised.
std::string ControlTextUTF8(const wxString& text);

// A path the same way, except that a path naming no file in form C keeps the
// form it came in when that names one (a file name is bytes on this system).
std::string ControlPathUTF8(const wxString& path);

} // namespace PN
