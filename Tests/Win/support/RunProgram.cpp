/*
 * Runs a child program with a chosen environment, gathers its output and error text through two
 * pipes, and reports how it ended. Starting forks and returns the process number with the pipes'
 * read ends; collecting then polls both pipes and appends to the child's record. Waiting for a
 * text and finishing use the same collector, so what the wait has read is still part of the final
 * result. Finishing closes the pipes and reaps the child, so it may be called once for a started
 * child.
 */
#include "Win/support/RunProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace PNTest {

std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& replaced)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool keep = true;
        // The "=" is part of the comparison, so replacing HOME drops "HOME=/x" but keeps
        // "HOMEPAGE=y".
        for (const auto& [name, value] : replaced)
            if (entry.compare(0, name.size() + 1, name + "=") == 0)
                keep = false;
        if (keep)
            env.push_back(entry);
    }
    for (const auto& [name, value] : replaced)
        env.push_back(name + "=" + value);
    return env;
}

ProgramChild StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile; one that held a
    // write end would delay the end of the stream. The copies dup2 makes on 1 and 2 do not carry
    // the flag and survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    // These arrays point into the caller's strings and are built before the fork, so the child has
    // nothing to allocate and goes straight to dup2 and execve. There is no PATH search: the first
    // argument must be a path.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be written twice.
        _exit(127);
    }
    // While the parent keeps a write end open, reading never reports the end of the stream.
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

namespace {

// Collects output until `done` says so, both streams close or the time is up
// (false then).
template <typename Done>
bool Collect(ProgramChild& child, int timeoutSeconds, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // poll ignores an entry with descriptor -1, which is how a finished stream is left out.
        // The 200 ms limit brings a silent child back to the deadline check.
        pollfd fds[2] = {{outOpen ? child.outFd : -1, POLLIN, 0}, {errOpen ? child.errFd : -1, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0 && errno != EINTR)
            return false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up without POLLIN is read too: that read returns 0 and marks the stream
            // closed. The descriptor itself stays open for the caller to close.
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? child.out : child.err).append(buffer, static_cast<size_t>(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    // The last read may have brought what was waited for just before both streams closed, so the
    // condition is tested once more.
    return done();
}

} // namespace

bool WaitForErrText(ProgramChild& child, const std::string& text, int timeoutSeconds)
{
    return Collect(child, timeoutSeconds, [&] { return child.err.find(text) != std::string::npos; });
}

namespace {

// What each thread of a program that ran past its time was doing, for the
// failure's text; nothing where gdb is missing.
std::string ThreadStacks(pid_t pid)
{
    const char* gdb = "/usr/bin/gdb";
    if (access(gdb, X_OK) != 0)
        return "";
    ProgramChild child = StartProgram(
        {gdb, "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt 25"}, ChildEnvironment({}));
    if (child.pid < 0)
        return "";
    // A condition that is never true means reading until gdb closes both streams or 60 seconds
    // pass.
    Collect(child, 60, [] { return false; });
    close(child.outFd);
    close(child.errFd);
    kill(child.pid, SIGKILL); // ended already, unless it hung itself
    waitpid(child.pid, nullptr, 0);
    return "\n--- the program's threads when its time ran out ---\n" + child.out;
}

} // namespace

ProgramResult FinishProgram(ProgramChild child, int timeoutSeconds)
{
    ProgramResult result;
    if (child.pid < 0)
        return result;
    // Collecting and waiting for the exit share one allowance: a child that closes its streams
    // after 10 of 60 seconds has about 50 left to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    Collect(child, timeoutSeconds, [] { return false; });
    result.out = child.out;
    result.err = child.err;
    close(child.outFd);
    close(child.errFd);
    // Both streams may close long before the end: the program hands its
    // output to the session folder's archive early on.
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The stacks have to be taken before the kill, while the threads still exist.
            result.err += ThreadStacks(child.pid);
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A killed child has no exit code, so exitCode keeps its -1 and signal tells what ended it.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutSeconds)
{
    return FinishProgram(StartProgram(argv, env), timeoutSeconds);
}

} // namespace PNTest
