#include "Utils/ServiceAnnouncement.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/StdoutArchive.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace PN {
namespace {

const char kAnnouncer[] = "avahi-publish-service";

// The running announcer; 0 when nothing is registered. Only the thread that
// owns the remote-control server touches it.
pid_t announcer = 0;

std::string FindExecutable(const std::string& name)
{
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos)
        return runnable(name) ? name : std::string();
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable(candidate))
            return candidate;
        start = colon + 1;
    }
    return {};
}

std::string WithoutTrailingDot(std::string text)
{
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void StartAnnouncer(const char* exe, char* const argv[], int errorPipe, pid_t parent)
{
    // Die with the parent; if it is already gone, the signal will never come.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(0);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        if (devNull > STDERR_FILENO)
            close(devNull);
    }
    // Keep the parent's descriptors (session locks, sockets) out of the child.
    if (errorPipe > 3)
        close_range(3, errorPipe - 1, 0);
    close_range(errorPipe + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(exe, argv);
    int error = errno;
    ssize_t ignored = write(errorPipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

std::string DnsSdServiceName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    std::string name(host);
    name = name.substr(0, name.find('.'));
    return name.empty() ? "Peltrane" : "Peltrane on " + name;
}

std::vector<std::string> DnsSdServiceArguments(const std::string& serviceName, int port, const std::string& type)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = type.find(',', start);
        parts.push_back(WithoutTrailingDot(type.substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::vector<std::string> args{kAnnouncer, "--domain=local"};
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty())
            args.push_back("--subtype=" + parts[i] + "._sub." + parts[0]);
    args.push_back(serviceName);
    args.push_back(parts[0]);
    args.push_back(std::to_string(port));
    return args;
}

void RegisterDnsSdService(int port, const std::string& type)
{
    if (announcer != 0) {
        PN::ArchivedOutput() << "Service already registered." << std::endl;
        return;
    }
    const std::vector<std::string> args = DnsSdServiceArguments(DnsSdServiceName(), port, type);
    const std::string exe = FindExecutable(args[0]);
    int errorPipe[2];
    if (exe.empty() || pipe2(errorPipe, O_CLOEXEC) != 0) {
        PN::ArchivedOutput() << "Couldn't create dns-sd process." << std::endl;
        return;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        StartAnnouncer(exe.c_str(), argv.data(), errorPipe[1], parent);
    const PN::FDHandle errorReader(errorPipe[0]);
    {
        // Only the child's copy of the writing end may stay open, so that its
        // exec ends the read.
        const PN::FDHandle errorWriter(errorPipe[1]);
    }
    int execError = 0;
    size_t got = 0;
    if (child > 0) {
        // The pipe closes on a successful exec; an error number arrives otherwise.
        try {
            got = PN::ReadFully(errorReader.FD(), &execError, sizeof execError, "dns-sd start");
        } catch (const std::exception&) {
            got = sizeof execError; // no word from the child: treat it as failed
        }
    }
    if (child < 0 || got == sizeof execError) {
        if (child > 0)
            waitpid(child, nullptr, 0);
        PN::ArchivedOutput() << "Couldn't create dns-sd process." << std::endl;
        return;
    }
    announcer = child;
}

void UnregisterDnsSdService()
{
    if (announcer == 0)
        return;
    const pid_t child = announcer;
    announcer = 0;
    kill(child, SIGTERM);
    // The announcer withdraws the service on SIGTERM; one that ignores it is killed.
    for (int i = 0; i < 200; ++i) {
        pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int DnsSdServiceProcess()
{
    return announcer;
}

} // namespace PN
