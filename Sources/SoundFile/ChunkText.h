#pragma once
// Decoding of 8-bit chunk texts of unknown encoding (WAV "labl" and "MARK"
// names, AIFF marker names) into UTF-8.

#include <string>

namespace PN {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF and no
// zero byte (a zero ends a text in the files these come from).
bool IsStrictUTF8(const std::string& text);

// Conversions that stop at the first zero byte.
std::string MacRomanTextToUTF8(const std::string& text);
std::string Latin1TextToUTF8(const std::string& text);

// WAV texts: valid UTF-8 is kept; otherwise a text with a byte in 0x80..0x9F
// (a C1 control in ISO-8859-1, so most likely Mac Roman) is read as Mac Roman,
// any other as ISO-8859-1.
std::string DecodeWAVChunkText(const std::string& text);

// AIFF texts: valid UTF-8 is kept, anything else is Mac Roman.
std::string DecodeAIFFChunkText(const std::string& text);

} // namespace PN
