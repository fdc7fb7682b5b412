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

// The path as UTF-8, unchanged when it names something on disk (any kind of
// file) or when neither its composed (NFC) nor its decomposed (NFD) form does;
// otherwise the form that does, NFC first. Empty for text that cannot be
// converted.
std::string ToUTF8Path(const wxString& path);

} // namespace PN
