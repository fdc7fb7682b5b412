/*
 * Gathers the names of this machine and tests Host and Origin values against such a list. The
 * gathered list is a snapshot, so an address gained later is missing until it is gathered again.
 * An origin is reduced to its host part and then goes through the same test as a host.
 */
#include "HTTPServer/OwnOrigin.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace PN {
namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void AddInterfaceAddresses(std::vector<std::string>& names)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may be listed without an address, and its family must not be read then.
        if (!a->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
                names.push_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            if (inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text))
                names.push_back("[" + Lower(text) + "]");
        }
    }
    freeifaddrs(list);
}

} // namespace

std::vector<std::string> LocalHostNames()
{
    std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
    char host[256] = {};
    // The last byte stays zero, so a name that fills the buffer is still terminated.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        const std::string name = Lower(host);
        names.push_back(name);
        names.push_back(name + ".local");
    }
    AddInterfaceAddresses(names);
    // The interfaces usually report the loopback addresses again, and std::unique drops only
    // neighbouring duplicates, hence the sort.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

OwnOrigin::OwnOrigin(std::vector<std::string> names, int port) : names_(std::move(names)), port_(port)
{
    // Lowered once here, because IsOwnHost lowers only the name it is given.
    for (auto& name : names_)
        name = Lower(name);
}

bool OwnOrigin::IsOwnHost(std::string_view host) const
{
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view name = host.substr(0, colon);
    if (name.find(']') != std::string_view::npos && name.back() != ']')
        return false; // a colon inside an IPv6 address, no port after it
    // Compared as text, so "03000" does not match port 3000. A bare "[::1]" fails here too: its
    // last colon leaves "1]" as the port.
    if (host.substr(colon + 1) != std::to_string(port_))
        return false;
    const std::string lower = Lower(name);
    return std::find(names_.begin(), names_.end(), lower) != names_.end();
}

bool OwnOrigin::IsOwnOrigin(std::string_view origin) const
{
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || Lower(origin.substr(0, scheme.size())) != scheme)
        return false;
    const std::string_view host = origin.substr(scheme.size());
    if (host.find('/') != std::string_view::npos)
        return false;
    return IsOwnHost(host);
}

} // namespace PN
