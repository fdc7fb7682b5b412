#pragma once
// The secret that an accepted remote client proves itself with. Client ids
// are chosen by the clients and travel in every request body, so they only
// name a client; the token, issued on acceptance and kept by the browser in
// an HttpOnly cookie, is what the routes check.

#include <string>
#include <string_view>

namespace PN {

// 128 random bits from the kernel, as 32 lower-case hex digits. Throws
// std::runtime_error when the kernel gives none.
std::string NewClientToken();

// Compares in time independent of where the texts differ.
bool SameClientToken(std::string_view a, std::string_view b);

// One cookie name per port, since browsers share cookies across the ports of a host.
std::string ClientTokenCookieName(int port);

// The Set-Cookie header line (with its CR LF) that hands the token over. A
// lasting one outlives the browser's session, so that a device allowed for
// good is still recognised after a restart; otherwise it ends with it.
std::string ClientTokenCookieHeader(int port, const std::string& token, bool lasting = false);

// SHA-256 of the token as 64 lower-case hex digits: what is kept of a token
// that must be recognised later, so that the kept text lets nobody in.
std::string ClientTokenDigest(std::string_view token);

} // namespace PN
