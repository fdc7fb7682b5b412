#pragma once
// Percent-coding of URL parts and the key/value pairs of a query string.

#include <map>
#include <string>

namespace PN {

// "%" and two hex digits (either case) become their byte; a "%" without two
// hex digits after it, and "+", stay as they are.
std::string URLDecode(const std::string& text);
// ASCII letters, digits and "._-$,;~()" stay; every other byte becomes "%"
// and two lower-case hex digits.
std::string URLEncode(const std::string& text);
// "k=v&k2=v2", both sides decoded; a later key replaces an earlier one. Only
// "=" ends a key (an "&" inside a key is kept). Null or empty: no pairs.
std::map<std::string, std::string> ParseQueryString(const char* text);

} // namespace PN
