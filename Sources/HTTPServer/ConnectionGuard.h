#pragma once
// Keeps one host from taking the web kit's workers. The kit gives every
// connection a worker of its own from the moment it is accepted, also while
// the client is still sending its request head; a host that opens many
// connections and sends their heads slowly would hold them all. So each
// address may hold only so many connections at once (the newest beyond that
// are shut), and a head that has not arrived within its time is given up.
//
// The kit tells nobody a connection's socket or, when it starts, its peer:
// a thread of the guard's own looks at the kernel's table of connections on
// the port, and at which of the process's descriptors are those sockets,
// whenever the kit takes one on and a few times a second while any is
// open. It shuts a connection through a copy of the kit's descriptor taken
// with pidfd_getfd(2), never through the kit's number itself. The kit's
// request callbacks say which connections are inside a request (never
// shut, nor is one whose whole head waits to be read) and when one was
// answered (the next head's time starts). A connection shut (shutdown(2))
// reads to the kit as one whose client has gone, and the kit closes it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace PN {

class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionGuard(int perAddress, std::chrono::milliseconds headTime);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The port the kit listens on; nothing is looked at before it is known.
    void SetLocalPort(int port);

    // The kit has taken on a new connection (init_connection): looked at soon.
    void Opened();
    // The client at that address and port has sent a request head
    // (begin_request), or has been answered (end_request).
    void HeadArrived(const std::string& address, int port);
    void Answered(const std::string& address, int port);

private:
    using End = std::pair<std::string, int>; // the peer's address and port
    // A socket, by its inode: a peer's port may come again soon after.
    struct Seen {
        Clock::time_point since; // first seen
        bool shut = false;
        bool present = false;
    };
    // What the kit said of the connection from an end.
    struct Told {
        bool inRequest = false;
        Clock::time_point answered; // the last answer, or nothing
    };

    void Watch();
    // Shuts what must go; true when any connection is open.
    bool Look(Clock::time_point now);

    const int perAddress_;
    const std::chrono::milliseconds headTime_;
    int localPort_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool nudged_ = false;
    std::map<unsigned long, Seen> seen_;
    std::map<End, Told> told_;
    std::thread watcher_;
};

} // namespace PN
