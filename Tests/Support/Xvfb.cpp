#include "Support/Xvfb.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

namespace {

// Whether the server of display `number` takes a connection on its socket.
bool Accepts(const std::string& number)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

pid_t StartXvfbOnce()
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(0);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (child > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        StopXvfb(child);
        return -1;
    }
    if (!Accepts(number)) {
        std::fprintf(stderr, "Xvfb reported display :%s but takes no connection there\n", number.c_str());
        StopXvfb(child);
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return child;
}

} // namespace

pid_t StartXvfb()
{
    // Many servers start at once on a busy machine, each probing for a free
    // display: a start that went wrong is tried again rather than leaving
    // the test with a display nobody answers on.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (const pid_t server = StartXvfbOnce(); server > 0)
            return server;
    return -1;
}

void StopXvfb(pid_t server)
{
    if (server <= 0)
        return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

} // namespace PNTest
