/*
 * Computes the digest in one pass through the EVP interface and spells it as hexadecimal on
 * request.
 */
#include "Utils/MD5.h"

#include "Platform/Crypto/Crypto.h"

#include <memory>
#include <stdexcept>

namespace PN {

std::vector<unsigned char> MD5Digest(const std::string& text)
{
    // Fetching returns null when no provider offers the algorithm. The smart pointers release both
    // objects on the throwing path too.
    std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(EVP_MD_fetch(nullptr, "md5", nullptr), EVP_MD_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The buffer has room for the longest EVP digest and is cut to the reported length afterwards.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("The MD5 digest is not available.");
    digest.resize(length);
    return digest;
}

std::string MD5HexDigest(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : MD5Digest(text)) {
        // The high half comes first: byte 0xA7 becomes "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace PN
