#pragma once
// A server process on 127.0.0.1 for the life of the object: the argument
// vector's "PORT" is replaced by a free port (another when the server could
// not bind it), and the constructor returns once the server accepts
// connections (or ten seconds have passed, which fails the test).
//
//   PNTest::LoopbackServer files({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT",
//                                 "--directory", folder});
//   files.URL("/name")

#include "Support/Diagnostics.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace PNTest {

inline int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

inline bool Accepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

class LoopbackServer {
public:
    explicit LoopbackServer(const std::vector<std::string>& args)
    {
        // The free port is free only when asked: a test running beside this
        // one may take it before the server binds it, and the server then
        // ends at once. Another port is tried then.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            std::vector<std::string> argv = args;
            for (auto& a : argv)
                if (a == "PORT")
                    a = std::to_string(port_);
            pid_ = StartTool(argv, OutputTo(log_ / "server.log"));
            bool ended = false;
            const bool up = WaitFor([&] {
                ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
                return ended || Accepts(port_);
            });
            if (!ended) {
                EXPECT_TRUE(up) << ReadFile(log_ / "server.log");
                return;
            }
        }
        pid_ = -1;
        ADD_FAILURE() << "the server ended before it accepted connections:\n" << ReadFile(log_ / "server.log");
    }
    ~LoopbackServer()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string URL(const std::string& path) const { return Address() + path; }

private:
    ScratchFolder log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace PNTest
