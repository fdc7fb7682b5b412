/*
 * Converts text between UTF-8, UTF-16, ISO-8859-1 and Mac Roman. Two decoders walk UTF-8 or UTF-16
 * input and hand each code point to a visitor, which writes it in the target form. Going from
 * UTF-8 to an 8-bit page passes through UTF-16, while the way back is a single pass. On top of
 * these sit an escaper for display and two functions that pick an encoding by looking at the
 * bytes. The functions share only constant tables, so they can be called in any order.
 */
#include "Utils/TextEncoding.h"

#include <algorithm>
#include <cstdint>

namespace PN {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Mac Roman 0x80…0xFF as glibc's MACINTOSH converter reads them (0xDB is the
// euro sign, 0xF0 the private-use character glibc chose for the Apple logo).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x0394, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xE01E, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Expects c to be at most 0x10FFFF. For U+1F600 the remainder is 0xF600: its top bits 0x3D give
// 0xD83D and its low ten bits 0x200 give 0xDE00.
void AppendUTF16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | c >> 10);
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// The text up to its first NUL, decoded from UTF-8; each bad byte gives U+FFFD.
template <typename Visit>
void DecodeUTF8(const std::string& text, Visit visit)
{
    // No sequence can run across the NUL: it is not a continuation byte.
    const size_t end = std::min(text.find('\0'), text.size());
    // Without a NUL, find gives npos, the largest size_t, so the minimum above is the full size.
    for (size_t i = 0; i < end;) {
        char32_t c;
        const size_t n = UTF8SequenceLength(text, i, &c);
        // Zero means no well-formed sequence starts here. Stepping a single byte keeps the loop
        // moving and lets decoding resume at the next good byte.
        if (n == 0) {
            visit(kReplacement);
            ++i;
        } else {
            visit(c);
            i += n;
        }
    }
}

// The text up to its first NUL unit, decoded from UTF-16; an unpaired surrogate
// gives U+FFFD.
template <typename Visit>
void DecodeUTF16(const std::u16string& text, Visit visit)
{
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const char16_t u = text[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // falls through to the replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The inverse of AppendUTF16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            visit(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Only this one unit is consumed; whatever follows it is decoded on its own.
            visit(kReplacement);
        } else {
            visit(u);
        }
    }
}

char32_t MacRomanToCodePoint(uint8_t b)
{
    return b < 0x80 ? b : kMacRomanHigh[b - 0x80];
}

// Searches the table backwards: U+20AC sits at index 0x5B and so becomes byte 0xDB. U+FFFD has no
// entry and becomes "?".
char CodePointToMacRoman(char32_t c)
{
    if (c < 0x80)
        return static_cast<char>(c);
    for (int i = 0; i < 128; ++i)
        if (kMacRomanHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

bool KnownCodePage(unsigned codePage)
{
    return codePage == kCodePageUTF8 || codePage == kCodePageLatin1 || codePage == kCodePageMacRoman;
}

} // namespace

std::u16string MultiByteToWide(const std::string& text, unsigned codePage)
{
    std::u16string out;
    if (!KnownCodePage(codePage))
        return out;
    if (codePage == kCodePageUTF8) {
        DecodeUTF8(text, [&](char32_t c) { AppendUTF16(out, c); });
        return out;
    }
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0)
            break;
        // Every table entry fits in 16 bits, so no surrogate pair is needed and the cast loses
        // nothing.
        out += static_cast<char16_t>(codePage == kCodePageLatin1 ? b : MacRomanToCodePoint(b));
    }
    return out;
}

std::string WideToMultiByte(const std::u16string& text, unsigned codePage)
{
    std::string out;
    if (!KnownCodePage(codePage))
        return out;
    // The decoder joins surrogate pairs first, so a character beyond U+FFFF yields one "?" in an
    // 8-bit page, not two.
    DecodeUTF16(text, [&](char32_t c) {
        if (codePage == kCodePageUTF8)
            AppendUTF8(out, c);
        else if (codePage == kCodePageLatin1)
            out += c < 0x100 ? static_cast<char>(c) : '?';
        else
            out += CodePointToMacRoman(c);
    });
    return out;
}

std::u16string UTF8ToWide(const std::string& text)
{
    return MultiByteToWide(text, kCodePageUTF8);
}

std::string WideToUTF8(const std::u16string& text)
{
    return WideToMultiByte(text, kCodePageUTF8);
}

namespace {
// One pass from an 8-bit code page straight to UTF-8, up to the first NUL.
std::string EightBitToUTF8(const std::string& text, unsigned codePage)
{
    std::string out;
    // A starting guess, not a limit: a high byte takes two bytes in UTF-8, and some Mac Roman
    // ones, such as 0xA0 (U+2020), take three.
    out.reserve(text.size() + text.size() / 2);
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0)
            break;
        AppendUTF8(out, codePage == kCodePageLatin1 ? b : MacRomanToCodePoint(b));
    }
    return out;
}
} // namespace

std::string Latin1ToUTF8(const std::string& text)
{
    return EightBitToUTF8(text, kCodePageLatin1);
}

std::string UTF8ToLatin1(const std::string& text)
{
    return WideToMultiByte(UTF8ToWide(text), kCodePageLatin1);
}

std::string MacRomanToUTF8(const std::string& text)
{
    return EightBitToUTF8(text, kCodePageMacRoman);
}

std::string UTF8ToMacRoman(const std::string& text)
{
    return WideToMultiByte(UTF8ToWide(text), kCodePageMacRoman);
}

std::string EscapedUTF8(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        // A NUL is forced into the hex branch and shows as "\x00"; unlike the conversions, this
        // function runs to the end of the string.
        const size_t n = text[i] == '\0' ? 0 : UTF8SequenceLength(text, i);
        // Tested before n, because a backslash is itself a well-formed sequence and would
        // otherwise be copied unescaped.
        if (text[i] == '\\') {
            out += "\\\\";
            ++i;
        } else if (n == 0) {
            const auto b = static_cast<uint8_t>(text[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// ISO-8859-1 has control codes in this range where Mac Roman has letters, such as 0x8E for U+00E9,
// which makes these bytes a useful hint.
bool HasC1ControlBytes(const std::string& text)
{
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b >= 0x80 && b <= 0x9F)
            return true;
    }
    return false;
}

std::string DecodeUnknown8BitText(const std::string& text)
{
    // Must come before the C1 test, since UTF-8 continuation bytes also fall in that range: U+00C9
    // is 0xC3 0x89.
    if (IsValidUTF8(text))
        return text;
    return HasC1ControlBytes(text) ? MacRomanToUTF8(text) : Latin1ToUTF8(text);
}

std::string DecodeMac8BitText(const std::string& text)
{
    return IsValidUTF8(text) ? text : MacRomanToUTF8(text);
}

} // namespace PN
