#pragma once
// A JSON number's text read as the number it names. Our JSON readers take
// numbers from RapidJSON as text and convert them here: RapidJSON 1.1's own
// conversion miscomputes zeros written with a large negative exponent
// ("0.0e-30" came back as a tiny non-zero number), and one conversion keeps
// every reader agreeing on which numbers are integers.

#include <cstdint>
#include <string_view>

namespace PN {

struct JsonNumber {
    enum Kind { signedInteger, unsignedInteger, real };
    Kind kind = signedInteger;
    int64_t signedValue = 0;    // signedInteger
    uint64_t unsignedValue = 0; // unsignedInteger: above 2^32 - 1, as RapidJSON reports them
    double realValue = 0;       // real: the correctly rounded double
};

enum class JsonNumberText { ok, outOfRange, bad };

// Integers within 64 bits stay integers (a leading '+' is accepted for the
// lenient reader); everything else is a real, out of range beyond a double.
JsonNumberText ParseJsonNumber(std::string_view text, JsonNumber& number);

} // namespace PN
