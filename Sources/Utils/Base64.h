#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648).

#include <cstddef>
#include <string>

namespace PN {

// No line breaks are written; empty input gives empty text.
std::string Base64Encode(const void* bytes, size_t length);
inline std::string Base64Encode(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

// Decodes text that may be wrapped over lines (line breaks, spaces and tabs are
// skipped) and may lack its padding. Throws std::invalid_argument for any other
// character outside the alphabet, for data after the padding and for a final
// group of a single character.
std::string Base64Decode(const std::string& text);

} // namespace PN
