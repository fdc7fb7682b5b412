#include "Support/Xvfb.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

namespace {

// The first byte of the server's answer to a connection set-up without
// authorisation on display `number`'s socket (1: accepted, 0: refused, 2:
// wants authorisation), -1 when there is no answer; a refusal's reason goes
// to `reason`. The set-up request is the X protocol's own: byte order, version
// 11.0, no authorisation.
int SetUpAnswer(const std::string& number, std::string& reason)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
    int answer = -1;
    const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    unsigned char head[8];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, request, sizeof request) == static_cast<ssize_t>(sizeof request) &&
        recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
        answer = head[0];
        if (answer == 0) {
            std::string text(head[1], '\0');
            if (recv(fd, text.data(), text.size(), MSG_WAITALL) == static_cast<ssize_t>(text.size()))
                reason = text;
        }
    }
    close(fd);
    return answer;
}

// Whether display `number` lets a client in within a few seconds: the test
// gets a display that answers a client's set-up, not only one whose socket
// listens.
bool LetsClientsIn(const std::string& number)
{
    std::string reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int answer = SetUpAnswer(number, reason);
        if (answer == 1)
            return true;
        if (attempt == 0 || answer == 0)
            std::fprintf(stderr, "Xvfb :%s does not let a client in yet (answer %d%s%s)\n", number.c_str(), answer,
                         reason.empty() ? "" : ": ", reason.c_str());
        usleep(50 * 1000);
    }
    return false;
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
        // No reset when the last client leaves: short-lived clients (xprop,
        // the check below) come and go before the test's own arrive.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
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
    if (!LetsClientsIn(number)) {
        std::fprintf(stderr, "Xvfb reported display :%s but lets no client in there\n", number.c_str());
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
    // A SIGTERM that comes as the server sets out to wait for its clients is
    // noted after it looked for one and before it waits: with no client
    // left, it then waits for good (a test hung in its teardown). It is
    // asked again until it has ended, and killed if it has not in ten
    // seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        kill(server, SIGTERM);
        if (waitpid(server, nullptr, WNOHANG) == server)
            return;
        usleep(100 * 1000);
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

} // namespace PNTest
