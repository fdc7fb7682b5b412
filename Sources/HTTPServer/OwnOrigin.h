#pragma once
// Whether a request's Host and Origin name this server. A page elsewhere in
// the user's own browser could otherwise reach the remote routes, through a
// DNS name rebound to this machine or a form posted across sites.

#include <string>
#include <string_view>
#include <vector>

namespace PN {

// The names this machine answers to: "localhost", the loopback addresses,
// the host name (also with ".local") and every address of its interfaces
// (IPv6 ones in brackets), all lower-case.
std::vector<std::string> LocalHostNames();

class OwnOrigin {
public:
    OwnOrigin() = default;
    OwnOrigin(std::vector<std::string> names, int port);

    // "<own name>:<port>"; the port must be there (browsers always send it
    // for a port other than 80). Names match without regard to case.
    bool IsOwnHost(std::string_view host) const;
    // "http://<own name>:<port>", nothing after.
    bool IsOwnOrigin(std::string_view origin) const;

private:
    std::vector<std::string> names_;
    int port_ = 0;
};

} // namespace PN
