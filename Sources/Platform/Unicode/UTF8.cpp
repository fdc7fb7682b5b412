/*
 * Decodes, checks, repairs and encodes UTF-8 one sequence at a time. UTF8SequenceLength alone
 * decides what is well-formed; the check and the repair walk a string by the length it returns and
 * take 0 as a bad byte. AppendUTF8 works the other way, from a code point to bytes, and keeps no
 * state either.
 */
#include "Platform/Unicode/UTF8.h"

#include <cstdint>

namespace PN {

size_t UTF8SequenceLength(const std::string& text, size_t i, char32_t* codePoint)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    const size_t left = text.size() - i;
    if (b0 < 0x80) {
        if (codePoint)
            *codePoint = b0;
        return 1;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF; // range of the second byte
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (b0 == 0xED)
            high = 0x9F; // surrogates U+D800…U+DFFF
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (b0 == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // Tested before the loop, so that byte(i + k) stays inside the text when a sequence is cut off
    // at its end.
    if (left < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t b = byte(i + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = value << 6 | (b & 0x3F);
    }
    if (codePoint)
        *codePoint = value;
    return length;
}

void AppendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsWellFormedUTF8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = UTF8SequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool IsValidUTF8(const std::string& text)
{
    return text.find('\0') == std::string::npos && IsWellFormedUTF8(text);
}

void MakeValidUTF8(std::string& text)
{
    if (IsWellFormedUTF8(text))
        return;
    std::string out;
    // A replaced byte grows by two, so the 16 spare bytes cover eight bad ones before the string
    // has to grow.
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const size_t n = UTF8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so the next is judged afresh: E2 82 41 becomes two
            // U+FFFD and then "A".
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    text.swap(out);
}

std::string ValidUTF8(std::string text)
{
    MakeValidUTF8(text);
    return text;
}

} // namespace PN
