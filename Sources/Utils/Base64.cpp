/*
 * Converts bytes to Base64 text and back, three bytes to four characters, through a 24-bit group.
 * Encoding indexes the alphabet string; decoding uses the inverse table, built from the same
 * string at compile time, whose negative entries mark characters that carry no data. Both
 * directions handle whole groups in the main loop and the one or two bytes left over after it.
 */
#include "Utils/Base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace PN {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kSkip = -2;
constexpr int kBad = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& v : table)
        v = kBad;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (char c : {'\n', '\r', ' ', '\t'})
        table[static_cast<uint8_t>(c)] = kSkip;
    return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

[[noreturn]] void Bad()
{
    throw std::invalid_argument("The text is not valid Base64.");
}

} // namespace

std::string Base64Encode(const void* bytes, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += kAlphabet[group & 63];
    }
    if (length - i == 1) {
        // The second character holds the byte's last two bits followed by four zero bits: "M"
        // gives "TQ==".
        const uint32_t group = uint32_t(in[i]) << 16;
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += "==";
    } else if (length - i == 2) {
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0; // characters in the current group
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=')
            break;
        // The cast keeps the index in 0 to 255 where char is signed.
        const int value = kDecode[static_cast<uint8_t>(c)];
        if (value == kSkip)
            continue;
        if (value == kBad)
            Bad();
        group = group << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Past the data only padding and white space may follow.
    for (; i < text.size(); ++i)
        if (text[i] != '=' && kDecode[static_cast<uint8_t>(text[i])] != kSkip)
            Bad();
    // A lone character carries six bits, too few for a byte.
    if (count == 1)
        Bad();
    // Two characters hold 12 bits, of which the low four are filler: "TQ" is 19 << 6 | 16 = 1232,
    // and 1232 >> 4 = 77, "M". The count of data characters decides this, so "TQ" and "TQ=="
    // decode alike.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2 & 0xFF);
    }
    return out;
}

} // namespace PN
