/*
 * Converts tag text between UTF-8 and two 8-bit encodings, and tests bytes to help tell encodings
 * apart. Both directions go through code points: the 8-bit readers map a byte to a code point and
 * encode it, while the UTF-8 side decodes one sequence at a time with a strict decoder that
 * validation shares. One table serves both Mac Roman directions, so they cannot disagree.
 */
#include "MetaData/TagText.h"

#include <cstdint>

namespace PN::TagText {
namespace {

// Mac Roman 0x80..0xFF as code points (0xDB is the euro sign, 0xF0 the
// private-use character iconv's MACINTOSH gives).
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x0394, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xE01E, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Picks the shortest form for the code point: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
// A9.
void AppendUTF8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one well-formed sequence at `i`; false (i unchanged) when the bytes
// there are not one.
bool NextCodePoint(const std::string& text, size_t& i, uint32_t& cp)
{
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int extra;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below 0x80,
    // so the overlong form is refused.
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The index of the last byte of the sequence must lie inside the text, or the loop below would
    // read past a truncated end.
    if (i + size_t(extra) >= text.size())
        return false;
    for (int k = 1; k <= extra; ++k) {
        uint8_t b = byte(i + size_t(k));
        if ((b & 0xC0) != 0x80)
            return false;
        cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += size_t(extra) + 1;
    return true;
}

} // namespace

std::string MacRomanToUTF8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        uint8_t b = uint8_t(c);
        AppendUTF8(out, b < 0x80 ? b : kMacRomanHigh[b - 0x80]);
    }
    return out;
}

std::string UTF8ToMacRoman(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!NextCodePoint(text, i, cp)) {
            out += '?';
            // Skips a single byte, so that a good character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        if (cp == 0)
            break;
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        char mapped = '?';
        // The table index is the byte less 0x80, so a match at k = 0 (U+00C4) gives byte 0x80.
        for (int k = 0; k < 128; ++k) {
            if (kMacRomanHigh[k] == cp) {
                mapped = char(0x80 + k);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

std::string Latin1ToUTF8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Latin-1 byte values are the code points themselves, so no table is needed.
    for (char c : text)
        AppendUTF8(out, uint8_t(c));
    return out;
}

bool IsValidUTF8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!NextCodePoint(text, i, cp))
            return false;
    }
    return true;
}

// Latin-1 has only control codes in this range, while the Mac Roman table has letters there, so a
// hit in 8-bit text speaks for Mac Roman. UTF-8 continuation bytes can fall in the range too.
bool HasC1ControlBytes(const std::string& text)
{
    for (char c : text) {
        if (uint8_t(c) >= 0x80 && uint8_t(c) <= 0x9F)
            return true;
    }
    return false;
}

} // namespace PN::TagText
