#pragma once
// Conversions between UTF-8, the program's text encoding, and the encodings that
// files and other systems use. UTF-16 text is std::u16string.
//
// The code-page conversions behave alike: the input ends at its first NUL byte
// (or unit), malformed input gives U+FFFD, characters the target lacks become "?",
// an unknown code page gives an empty result, and nothing throws. The UTF-8
// check and repair they read with are those of Platform/Unicode/UTF8.h.

#include "Platform/Unicode/UTF8.h"

#include <string>

namespace PN {

enum : unsigned {
    kCodePageMacRoman = 10000,
    kCodePageLatin1 = 28591,
    kCodePageUTF8 = 65001,
};

std::u16string MultiByteToWide(const std::string& text, unsigned codePage);
std::string WideToMultiByte(const std::u16string& text, unsigned codePage);

std::u16string UTF8ToWide(const std::string& text);
std::string WideToUTF8(const std::u16string& text);
std::string Latin1ToUTF8(const std::string& text);
std::string UTF8ToLatin1(const std::string& text);
std::string MacRomanToUTF8(const std::string& text);
std::string UTF8ToMacRoman(const std::string& text);

// The text for a person to read, bytes intact in meaning: every byte that is
// not part of a well-formed sequence shows as "\xHH" (upper-case hex), and a
// backslash as "\\", so that two names never read alike.
std::string EscapedUTF8(const std::string& text);
// True when a byte from 0x80 to 0x9F occurs.
bool HasC1ControlBytes(const std::string& text);

// 8-bit text of unknown encoding from WAV chunks: kept when valid UTF-8, else
// Mac Roman when it holds C1 bytes, else ISO-8859-1.
std::string DecodeUnknown8BitText(const std::string& text);
// The same for AIFF chunks: kept when valid UTF-8, else Mac Roman.
std::string DecodeMac8BitText(const std::string& text);

} // namespace PN
