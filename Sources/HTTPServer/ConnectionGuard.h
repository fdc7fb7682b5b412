#pragma once
// Keeps one host from taking the web kit's workers. The kit gives every
// connection a worker of its own from the moment it is accepted, also while
// the client is still sending its request head; a host that opens many
// connections and sends their heads slowly would hold them all. So each
// address may hold only so many connections at once (those beyond are shut
// at once), and a head that has not arrived within its time is given up.
//
// The kit's connection callbacks feed it; a thread of its own watches the
// time. A connection is shut with shutdown(2) on its socket, which the kit
// then reads as the client having gone: the kit still closes it itself.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct mg_connection;

namespace PN {

class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionGuard(int perAddress, std::chrono::milliseconds headTime);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The port the kit listens on, once known (before the first connection).
    void SetLocalPort(int port);

    // A new connection (the kit's init_connection), a request whose head has
    // arrived (begin_request), one that has been answered (end_request: the
    // next head's time starts), and a connection being closed.
    void Opened(const mg_connection* connection);
    void HeadArrived(const mg_connection* connection);
    void Answered(const mg_connection* connection);
    void Closing(const mg_connection* connection);

    // Connections open now from that address.
    int OpenFrom(const std::string& address);

private:
    struct Entry {
        std::string address;
        int remotePort = 0;
        int fd = -1;
        bool inHead = true;
        bool shut = false;
        Clock::time_point since;
    };

    void Watch();
    void Forget(std::map<const mg_connection*, Entry>::iterator it);
    void Shut(Entry& entry);

    const int perAddress_;
    const std::chrono::milliseconds headTime_;
    int localPort_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<const mg_connection*, Entry> connections_;
    std::map<std::string, int> perAddressCount_;
    std::thread watcher_;
};

} // namespace PN
