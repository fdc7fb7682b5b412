/*
 * Percent-codes and decodes text and splits a query string into a map. ParseQueryString cuts at
 * the raw separators first and only then decodes each piece, so an escaped "&" or "=" stays inside
 * its key or value.
 */
#include "HTTPServer/URLCoding.h"

#include <cstring>

namespace PN {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string URLDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%4" the index i + 2 is past the end, so the
        // "%" is copied like any other character.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, the byte of "/".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string URLEncode(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // strchr also finds the terminating zero of its list, so a zero byte is ruled out first
        // and gets escaped.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::strchr("._-$,;~()", c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::map<std::string, std::string> ParseQueryString(const char* text)
{
    std::map<std::string, std::string> pairs;
    if (!text)
        return pairs;
    const std::string query(text);
    size_t at = 0;
    while (at < query.size()) {
        const size_t equals = query.find('=', at);
        // Without a "=" the rest of the text is the key, and its value is empty.
        const std::string key = query.substr(at, equals == std::string::npos ? std::string::npos : equals - at);
        at = equals == std::string::npos ? query.size() : equals + 1;
        const size_t amp = query.find('&', at);
        const std::string value = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        at = amp == std::string::npos ? query.size() : amp + 1;
        pairs[URLDecode(key)] = URLDecode(value);
    }
    return pairs;
}

} // namespace PN
