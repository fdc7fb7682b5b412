/*
 * Reads a number's text first as a 64-bit integer and, where that does not fit, as a double. The
 * output number is written only on success.
 */
#include "Utils/JsonNumber.h"

#include <charconv>

namespace PN {

JsonNumberText ParseJsonNumber(std::string_view text, JsonNumber& number)
{
    const std::string_view body = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    const bool negative = !body.empty() && body[0] == '-';
    const std::string_view digits = negative ? body.substr(1) : body;
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        uint64_t magnitude = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (r.ec == std::errc()) {
            // The split is at 32 bits: 4294967295 is stored as signed, 4294967296 as unsigned.
            if (!negative && magnitude > 0xFFFFFFFFull) {
                number.kind = JsonNumber::unsignedInteger;
                number.unsignedValue = magnitude;
                return JsonNumberText::ok;
            }
            if (!negative || magnitude <= (uint64_t(1) << 63)) {
                number.kind = JsonNumber::signedInteger;
                // Negating in unsigned arithmetic lets -9223372036854775808 through, whose
                // magnitude 2^63 has no positive int64_t.
                number.signedValue = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
                return JsonNumberText::ok;
            }
        }
    }
    double d = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ec == std::errc::result_out_of_range)
        return JsonNumberText::outOfRange;
    // Leftover characters make the text bad, so "1.5x" is refused though 1.5 was read.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size())
        return JsonNumberText::bad;
    number.kind = JsonNumber::real;
    number.realValue = d;
    return JsonNumberText::ok;
}

} // namespace PN
