#pragma once
// The 8-bit text encodings that tag fields are stored in (Mac Roman for SNDM
// records and bext fields, Latin-1 or Mac Roman for old INFO items), converted
// at the file boundary; inside the program every tag text is UTF-8.

#include <string>

namespace PN::TagText {

std::string MacRomanToUTF8(const std::string& text);
// Characters Mac Roman lacks become '?'; the text ends at its first NUL.
std::string UTF8ToMacRoman(const std::string& text);
std::string Latin1ToUTF8(const std::string& text);
// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUTF8(const std::string& text);
bool HasC1ControlBytes(const std::string& text);

} // namespace PN::TagText
