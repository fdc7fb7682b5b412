#include "HTTPServer/ConnectionGuard.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// Looked at at once when the kit takes on a connection, though no more
// often than the least gap (a flood of connections costs a share of one
// thread, never the workers), and this often while any is open.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr auto kLeastGap = std::chrono::milliseconds(3);

// The peer of a connected TCP socket whose local port is `localPort`, as the
// kit writes addresses.
bool PeerOn(int fd, int localPort, std::string& address, int& port)
{
    sockaddr_storage peer{}, self{};
    socklen_t peerLength = sizeof peer, selfLength = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0)
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (self.ss_family == AF_INET) {
        if (ntohs(reinterpret_cast<const sockaddr_in&>(self).sin_port) != localPort)
            return false;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.ss_family != AF_INET)
            return false;
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &p.sin_addr, text, sizeof text);
        port = ntohs(p.sin_port);
    } else if (self.ss_family == AF_INET6) {
        if (ntohs(reinterpret_cast<const sockaddr_in6&>(self).sin6_port) != localPort)
            return false;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.ss_family != AF_INET6)
            return false;
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        inet_ntop(AF_INET6, &p.sin6_addr, text, sizeof text);
        port = ntohs(p.sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

struct Connection {
    int fd;
    std::string address;
    int port;
    unsigned long inode;
};

// The process's connected sockets on the port.
std::vector<Connection> ConnectionsOn(int localPort)
{
    std::vector<Connection> found;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return found;
    const int own = dirfd(folder);
    while (dirent* item = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end || fd == own)
            continue;
        Connection c{static_cast<int>(fd), {}, 0, 0};
        struct stat status {};
        if (PeerOn(c.fd, localPort, c.address, c.port) && fstat(c.fd, &status) == 0) {
            c.inode = static_cast<unsigned long>(status.st_ino);
            found.push_back(std::move(c));
        }
    }
    closedir(folder);
    return found;
}

// Whether a whole request head has arrived and waits for the kit to read
// it: that client is not slow, only not served yet.
bool HeadWaiting(int fd)
{
    char head[8192];
    const ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
}

// The number may have been closed and given to something else since it was
// looked at: the socket shut is a copy checked to be that connection.
void Shut(const Connection& c, int localPort)
{
    const int copy = dup(c.fd);
    if (copy < 0)
        return;
    std::string address;
    int port = 0;
    struct stat status {};
    if (PeerOn(copy, localPort, address, port) && fstat(copy, &status) == 0 &&
        static_cast<unsigned long>(status.st_ino) == c.inode)
        shutdown(copy, SHUT_RDWR);
    close(copy);
}

} // namespace

ConnectionGuard::ConnectionGuard(int perAddress, std::chrono::milliseconds headTime)
    : perAddress_(perAddress), headTime_(headTime)
{
    watcher_ = std::thread(&ConnectionGuard::Watch, this);
}

ConnectionGuard::~ConnectionGuard()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void ConnectionGuard::SetLocalPort(int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    localPort_ = port;
    seen_.clear();
    told_.clear();
}

void ConnectionGuard::HeadArrived(const std::string& address, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    told_[{address, port}].inRequest = true;
}

void ConnectionGuard::Answered(const std::string& address, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Told& told = told_[{address, port}];
    told.inRequest = false;
    told.answered = Clock::now();
}

void ConnectionGuard::Opened()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_all();
}

void ConnectionGuard::Watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool anyOpen = false;
    while (!stopping_) {
        const auto woken = [this] { return stopping_ || nudged_; };
        // With nothing open, only a new connection brings work.
        if (anyOpen)
            wake_.wait_for(lock, kLookEvery, woken);
        else
            wake_.wait(lock, woken);
        if (stopping_)
            break;
        nudged_ = false;
        anyOpen = localPort_ > 0 && Look(Clock::now());
        wake_.wait_for(lock, kLeastGap, [this] { return stopping_; });
    }
}

bool ConnectionGuard::Look(Clock::time_point now)
{
    const std::vector<Connection> open = ConnectionsOn(localPort_);
    for (auto& [inode, seen] : seen_)
        seen.present = false;
    struct Candidate {
        const Connection* connection;
        Seen* seen;
        Clock::time_point since; // opened, or last answered
        bool inRequest;
    };
    std::map<std::string, std::vector<Candidate>> byAddress;
    std::set<End> ends;
    for (const Connection& c : open) {
        Seen& seen = seen_[c.inode];
        if (!seen.present && seen.since == Clock::time_point())
            seen.since = now;
        seen.present = true;
        Candidate candidate{&c, &seen, seen.since, false};
        const End end{c.address, c.port};
        ends.insert(end);
        if (const auto told = told_.find(end); told != told_.end()) {
            candidate.inRequest = told->second.inRequest;
            candidate.since = std::max(candidate.since, told->second.answered);
        }
        byAddress[c.address].push_back(candidate);
    }
    std::erase_if(seen_, [](const auto& entry) { return !entry.second.present; });
    // A request may begin before its connection is first seen here.
    std::erase_if(told_, [&](const auto& entry) { return !entry.second.inRequest && !ends.count(entry.first); });

    for (auto& [address, candidates] : byAddress) {
        // Past the address's share, the newest waiting for their heads go first.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.since > b.since; });
        int live = 0;
        for (const Candidate& c : candidates)
            live += !c.seen->shut;
        for (const Candidate& c : candidates) {
            if (c.seen->shut || c.inRequest || HeadWaiting(c.connection->fd))
                continue;
            if (live > perAddress_ || now - c.since > headTime_) {
                Shut(*c.connection, localPort_);
                c.seen->shut = true;
                --live;
            }
        }
    }
    return !open.empty();
}

} // namespace PN
