#pragma once
// MD5 digests through the crypto library.

#include <string>
#include <vector>

namespace PN {

// The 16 digest bytes of the text's bytes. Throws std::runtime_error when the
// crypto library offers no MD5 (a FIPS-only configuration).
std::vector<unsigned char> MD5Digest(const std::string& text);
// The same as 32 lower-case hexadecimal digits.
std::string MD5HexDigest(const std::string& text);

} // namespace PN
