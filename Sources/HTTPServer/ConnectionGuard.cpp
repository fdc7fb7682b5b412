#include "HTTPServer/ConnectionGuard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace PN {
namespace {

// Looked at at once when the kit takes on a connection, though no more
// often than the least gap (a flood of connections costs a share of one
// thread, never the workers), and this often while any is open.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr auto kLeastGap = std::chrono::milliseconds(3);
// Past an address's share, a head begun this long ago and not yet whole is
// a slow one; a connection that has sent nothing for this long is idle.
constexpr auto kHeadBegun = std::chrono::milliseconds(50);
constexpr auto kNothingSent = std::chrono::milliseconds(1000);

struct Connection {
    int fd; // the kit's number for it, which only the kit may use
    std::string address;
    int port;
    unsigned long inode;
};

// "0100007F" (IPv4) or 32 hex digits (IPv6), four bytes a word in the
// machine's order, as /proc/net/tcp writes addresses.
std::string AddressText(const std::string& hex)
{
    unsigned char bytes[16];
    const size_t count = hex.size() / 2;
    if ((count != 4 && count != 16) || hex.size() % 2)
        return {};
    for (size_t word = 0; word < count / 4; ++word) {
        const uint32_t value = static_cast<uint32_t>(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(count == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
    return text;
}

// The inodes of the connected TCP sockets on the port, with their peers,
// from the kernel's tables.
std::map<unsigned long, std::pair<std::string, int>> PeersOn(int localPort)
{
    std::map<unsigned long, std::pair<std::string, int>> peers;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* file = std::fopen(table, "re");
        if (!file)
            continue;
        char line[512];
        std::fgets(line, sizeof line, file); // the column names
        while (std::fgets(line, sizeof line, file)) {
            char local[64], remote[64];
            unsigned state = 0;
            unsigned long inode = 0;
            if (std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4)
                continue;
            const char* localColon = std::strchr(local, ':');
            const char* remoteColon = std::strchr(remote, ':');
            // Established, or closing with the kit still holding it.
            if (!localColon || !remoteColon || state == 0x0A || inode == 0 ||
                std::strtol(localColon + 1, nullptr, 16) != localPort)
                continue;
            peers[inode] = {AddressText(std::string(remote, static_cast<size_t>(remoteColon - remote))),
                            static_cast<int>(std::strtol(remoteColon + 1, nullptr, 16))};
        }
        std::fclose(file);
    }
    return peers;
}

// This process's connections on the port: the descriptors whose link
// names one of those sockets. Nothing here touches a descriptor the kit
// owns, which its threads may close at any time.
std::vector<Connection> ConnectionsOn(int localPort)
{
    std::vector<Connection> found;
    const auto peers = PeersOn(localPort);
    if (peers.empty())
        return found;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return found;
    while (dirent* item = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end)
            continue;
        char link[64] = {};
        const std::string path = std::string("/proc/self/fd/") + item->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        unsigned long inode = 0;
        if (n <= 0 || std::sscanf(link, "socket:[%lu]", &inode) != 1)
            continue;
        if (const auto peer = peers.find(inode); peer != peers.end())
            found.push_back(Connection{static_cast<int>(fd), peer->second.first, peer->second.second, inode});
    }
    closedir(folder);
    return found;
}

// A descriptor of this thread's own for the connection's socket, taken
// from the kit's number through a pidfd: the number may have been closed
// and given to something else since it was looked at, so the copy is
// checked to be that very socket. -1 when it is not.
int CopyOf(const Connection& c)
{
    static const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0)
        return -1;
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, self, c.fd, 0));
    if (copy < 0)
        return -1;
    struct stat status {};
    if (fstat(copy, &status) != 0 || static_cast<unsigned long>(status.st_ino) != c.inode || !S_ISSOCK(status.st_mode)) {
        close(copy);
        return -1;
    }
    return copy;
}

// How many bytes the client has sent on the connection so far.
uint64_t BytesReceived(int copy)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (getsockopt(copy, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return info.tcpi_bytes_received;
}

// Whether a whole request head has arrived and waits for the kit to read
// it: that client is not slow, only not served yet.
bool HeadWaiting(int copy)
{
    char head[8192];
    const ssize_t n = recv(copy, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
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
            const bool late = now - c.since > headTime_;
            if (c.seen->shut || c.inRequest || (live <= perAddress_ && !late))
                continue;
            const int copy = CopyOf(*c.connection);
            if (copy < 0)
                continue;
            // Past the share, a connection goes once its head has begun and
            // not come whole at once, or when it sends nothing at all: one
            // of a burst that has not sent yet, or whose head the kit is
            // just reading, stays.
            const auto age = now - c.seen->since;
            const bool slow = late || (BytesReceived(copy) > 0 ? age > kHeadBegun : age > kNothingSent);
            if (slow && !HeadWaiting(copy)) {
                shutdown(copy, SHUT_RDWR);
                c.seen->shut = true;
                --live;
            }
            close(copy);
        }
    }
    return !open.empty();
}

} // namespace PN
