/*
 * Starts xdg-open as a child process and reaps it on a detached thread. A failed start is reported
 * on the caller's thread, a bad end of the child on the detached one.
 */
#include "Platform/ShellOpen/ShellOpen.h"

#include "Utils/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace PN {
namespace {

void ReportFailure(const char* caller, const std::string& target, const std::string& reason)
{
    if (!caller)
        return;
    // Built whole and written in one call, so another thread's output cannot land inside it.
    const std::string line = std::string(caller) + ", ShellExecuteA(" + target + ") failed with:\n" + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

void ShellOpen(const std::string& target, const char* caller)
{
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        ReportFailure(caller, target, WindowsError(std::string(), error).what());
        return;
    }
    // The handler may stay as long as the program it starts; nothing waits for it.
    std::thread([pid, target, caller] {
        // target was copied into the thread but caller is a bare pointer, so its text must outlive
        // the handler; a string literal does.
        int status = 0;
        // A wait failing otherwise leaves status 0, which reports nothing.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            ReportFailure(caller, target, "xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            ReportFailure(caller, target, "xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
    }).detach();
}

} // namespace PN
