#include "HTTPServer/ConnectionGuard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <civetweb.h>

namespace PN {
namespace {

// The peer's address as the kit writes it, and the peer's and our ports.
bool Endpoints(int fd, std::string& address, int& remotePort, int& localPort)
{
    sockaddr_storage peer{}, self{};
    socklen_t peerLength = sizeof peer, selfLength = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 || peer.ss_family != self.ss_family)
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &p.sin_addr, text, sizeof text);
        remotePort = ntohs(p.sin_port);
        localPort = ntohs(reinterpret_cast<const sockaddr_in&>(self).sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        inet_ntop(AF_INET6, &p.sin6_addr, text, sizeof text);
        remotePort = ntohs(p.sin6_port);
        localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(self).sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

bool IsConnection(int fd, const std::string& address, int remotePort, int localPort)
{
    std::string a;
    int r = 0, l = 0;
    return Endpoints(fd, a, r, l) && r == remotePort && l == localPort && a == address;
}

// The kit does not hand out a connection's socket: it is the descriptor of
// this process whose two ends are the connection's.
int FindSocket(const std::string& address, int remotePort, int localPort)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    const int own = dirfd(folder);
    int found = -1;
    while (dirent* item = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end || fd == own)
            continue;
        if (IsConnection(static_cast<int>(fd), address, remotePort, localPort)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(folder);
    return found;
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
}

void ConnectionGuard::Opened(const mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    Entry entry;
    entry.address = info ? info->remote_addr : "";
    entry.remotePort = info ? info->remote_port : 0;
    entry.since = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // The kit keeps one connection object per worker: one not seen closing
    // is over by now.
    if (auto it = connections_.find(connection); it != connections_.end())
        Forget(it);
    entry.fd = FindSocket(entry.address, entry.remotePort, localPort_);
    auto& entryHere = connections_[connection] = entry;
    if (++perAddressCount_[entry.address] > perAddress_)
        Shut(entryHere);
}

void ConnectionGuard::HeadArrived(const mg_connection* connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = connections_.find(connection); it != connections_.end())
        it->second.inHead = false;
}

void ConnectionGuard::Answered(const mg_connection* connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = connections_.find(connection); it != connections_.end()) {
        it->second.inHead = true;
        it->second.since = Clock::now();
    }
}

void ConnectionGuard::Closing(const mg_connection* connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = connections_.find(connection); it != connections_.end())
        Forget(it);
}

int ConnectionGuard::OpenFrom(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = perAddressCount_.find(address);
    return it == perAddressCount_.end() ? 0 : it->second;
}

void ConnectionGuard::Forget(std::map<const mg_connection*, Entry>::iterator it)
{
    const auto count = perAddressCount_.find(it->second.address);
    if (count != perAddressCount_.end() && --count->second <= 0)
        perAddressCount_.erase(count);
    connections_.erase(it);
}

void ConnectionGuard::Shut(Entry& entry)
{
    if (entry.shut || entry.fd < 0)
        return;
    entry.shut = true;
    // The descriptor is checked again, in case the kit closed the connection
    // without telling and the number now stands for something else.
    if (IsConnection(entry.fd, entry.address, entry.remotePort, localPort_))
        shutdown(entry.fd, SHUT_RDWR);
}

void ConnectionGuard::Watch()
{
    const auto step = std::clamp(headTime_ / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, step);
        const auto now = Clock::now();
        for (auto& [connection, entry] : connections_)
            if (entry.inHead && now - entry.since > headTime_)
                Shut(entry);
    }
}

} // namespace PN
