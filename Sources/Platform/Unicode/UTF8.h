#pragma once
// The program's one reading of UTF-8, below every layer that handles text
// (the crash reports' records among them): a sequence is well-formed by
// Unicode's table (no overlong forms, no surrogates, nothing above U+10FFFF),
// and each byte that does not start or continue one is bad on its own, so a
// repair gives one U+FFFD per bad byte. Utils/TextEncoding builds the
// conversions between encodings on it.

#include <cstddef>
#include <string>

namespace PN {

// The length of the well-formed sequence at text[i] (i below text.size()), 0
// when the byte there does not start one; its code point into `codePoint`
// when that is given.
size_t UTF8SequenceLength(const std::string& text, size_t i, char32_t* codePoint = nullptr);

// Appends code point `c` encoded as UTF-8 (1 to 4 bytes); the caller passes a
// scalar value, surrogates and values above U+10FFFF are not checked.
void AppendUTF8(std::string& out, char32_t c);

// Well-formed UTF-8 without NUL bytes; true for empty text.
bool IsValidUTF8(const std::string& text);
// The same with NUL bytes allowed: every byte is part of a well-formed sequence,
// so MakeValidUTF8 would leave the text as it is.
bool IsWellFormedUTF8(const std::string& text);
// Repairs `text` in place into well-formed UTF-8: every byte that does not start
// or continue a well-formed sequence (stray continuation bytes, truncated
// sequences, overlong forms, surrogates, code points above U+10FFFF) becomes
// U+FFFD. Valid text is unchanged.
void MakeValidUTF8(std::string& text);
// The repaired copy.
std::string ValidUTF8(std::string text);

} // namespace PN
