#pragma once
// Toolkit path strings to the program's UTF-8 path form.

#include <string>

class wxString;

namespace PN {

enum class UnicodeForm { NFC, NFD };

// The text as UTF-8 in the given normalisation form; empty for text that
// cannot be converted or normalised.
std::string NormalizedUTF8(const wxString& text, UnicodeForm form);
std::string NormalizedUTF8(const std::string& utf8, UnicodeForm form);
std::string NFCUTF8(const wxString& text);
std::string NFDUTF8(const wxString& text);

// The path in NFC, except a drive-letter path ("C:/…") naming no file in NFC
// whose decomposed form names an existing file: that form is returned. Absolute
// paths of this system ("/…") are treated like drive paths.
std::string ToUTF8Path(const wxString& path);

} // namespace PN
