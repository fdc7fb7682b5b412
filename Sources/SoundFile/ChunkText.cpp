/*
 * Turns 8-bit text into UTF-8 by testing first and converting second. The two Decode functions
 * return text that passes the strict UTF-8 check unchanged, and otherwise hand it to a single-byte
 * conversion, which maps each byte to a code point and encodes that. They differ in the fallback:
 * the WAV one chooses between two encodings by the bytes present, the AIFF one has a single
 * choice.
 */
#include "SoundFile/ChunkText.h"

#include <cstdint>

namespace PN {

namespace {

// Code points of the bytes 0x80..0xFF in Mac Roman.
constexpr uint16_t kMacRomanHigh[128] = {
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
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Three bytes are the longest form needed, since the callers pass single bytes or 16-bit table
// entries. For example, 0xE9 becomes 0xC3 0xA9.
void AppendUTF8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | code >> 6));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xE0 | code >> 12));
        out.push_back(char(0x80 | (code >> 6 & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

bool HasC1Byte(const std::string& text)
{
    for (char c : text)
        if (uint8_t(c) >= 0x80 && uint8_t(c) <= 0x9F)
            return true;
    return false;
}

} // namespace

bool IsStrictUTF8(const std::string& text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        uint8_t b = s[i];
        if (b == 0)
            return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        // 0xC0 and 0xC1 could begin only overlong forms, so leaving them out here spares two-byte
        // sequences the range check below.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            code = b & 0x07;
        } else {
            return false;
        }
        // `n - i` counts the lead byte too: a lead that wants 2 more bytes with only 2 left in
        // total is cut short.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (s[i + k] & 0x3F);
        }
        // Rejects what the lead byte alone cannot: E0 80 80 (overlong), ED A0 80 (the surrogate
        // 0xD800) and F4 90 80 80 (0x110000).
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string MacRomanTextToUTF8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        uint8_t b = uint8_t(c);
        if (b == 0)
            break;
        // The table starts at byte 0x80, so 0x80 uses index 0 and 0xFF index 127.
        AppendUTF8(out, b < 0x80 ? b : kMacRomanHigh[b - 0x80]);
    }
    return out;
}

std::string Latin1TextToUTF8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == 0)
            break;
        // A Latin-1 byte is its own code point. The cast matters where char is signed: 0xE9 would
        // otherwise widen to 0xFFFFFFE9.
        AppendUTF8(out, uint8_t(c));
    }
    return out;
}

std::string DecodeWAVChunkText(const std::string& text)
{
    // Empty text passes as it is. Text with a zero byte fails the test, so "ab" followed by a zero
    // is converted and comes out as "ab".
    if (IsStrictUTF8(text))
        return text;
    // One byte such as 0x8E makes the whole text Mac Roman, while a lone 0xE9 is read as Latin-1.
    return HasC1Byte(text) ? MacRomanTextToUTF8(text) : Latin1TextToUTF8(text);
}

std::string DecodeAIFFChunkText(const std::string& text)
{
    return IsStrictUTF8(text) ? text : MacRomanTextToUTF8(text);
}

} // namespace PN
