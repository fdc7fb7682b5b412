/*
 * Makes random client tokens, compares them and builds the cookie that carries one to the browser;
 * setting and finding that cookie need the same port.
 */
#include "HTTPServer/ClientToken.h"

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace PN {

std::string NewClientToken()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues
        // from `got`.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("couldn't make a client token");
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: 0x3f becomes "3f".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool SameClientToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    // Collects the differences without leaving early, so a mismatch does not shorten the loop.
    for (size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::string ClientTokenCookieName(int port)
{
    return "pn_remote_" + std::to_string(port);
}

std::string ClientTokenCookieHeader(int port, const std::string& token)
{
    return "Set-Cookie: " + ClientTokenCookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict\r\n";
}

} // namespace PN
