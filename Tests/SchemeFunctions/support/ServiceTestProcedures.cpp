#include "SchemeFunctions/support/ServiceTestProcedures.h"

#include "Support/TestMainLoop.h"
#include "Utils/ApplicationActive.h"
#include "Utils/BigStackThread.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Win/Appearance.h"

#include <libguile.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PN {
namespace {

// ---------------------------------------------------------------- in this process

PNTest::TestMainLoop& MainLoop()
{
    static PNTest::TestMainLoop& loop = [] () -> PNTest::TestMainLoop& {
        PNTest::TestMainLoop::Instance().Install();
        return PNTest::TestMainLoop::Instance();
    }();
    return loop;
}

// (settle-main-thread): runs the calls posted to the main thread until none is
// left; how many passes ran something.
int settle_main_thread() { return MainLoop().Settle(); }

// (call-on-worker thunk): the thunk's value, computed on a thread registered
// with the collector while this (main) thread serves the calls it posts.
// 'worker-error when the thunk raised.
SCM call_on_worker(SCM thunk)
{
    PNTest::TestMainLoop& loop = MainLoop();
    ProtectedSCM held(thunk), result;
    std::atomic<bool> done{false};
    BigStackThread worker([&] {
        WithGuile([&] {
            auto report = CatchGuileErrors([&] { result = ProtectedSCM(scm_call_0(held.Get())); });
            if (report)
                result = ProtectedSCM(scm_from_utf8_symbol("worker-error"));
        });
        done = true;
    });
    const bool finished = loop.RunUntil([&] { return done.load(); }, std::chrono::seconds(60));
    worker.Join();
    if (!finished)
        throw std::runtime_error("the worker did not finish");
    return result.Get();
}

void set_dark_mode(bool dark) { DarkModeValue().Set(dark); }
void signal_application_active(bool active) { PN::ApplicationActiveSignal()(active); }

std::string cache_folder() { return CacheFolder(); }
std::string make_cache_file(const char* name)
{
    int fd = -1;
    std::string path = MakeCacheFile(name, fd);
    close(fd);
    return path;
}

// ---------------------------------------------------------------- children

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int StatusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits at most `seconds`; a child still running then is killed.
int WaitBounded(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return StatusCode(status);
        if (got < 0)
            return -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return StatusCode(status);
}

struct ChildIO {
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
};

// Forks and execs the child program on `expression`; everything the child
// needs is prepared before the fork.
pid_t StartChild(const std::string& expression, long fileSizeLimit, const ChildIO& io)
{
    std::string program = PN_SERVICE_CHILD;
    std::vector<char*> argv{program.data(), const_cast<char*>(expression.c_str()), nullptr};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (fileSizeLimit >= 0) {
        // Ignored, the signal lets the write fail with EFBIG; exec keeps both.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(io.stdinFd, 0);
    dup2(io.stdoutFd, 1);
    dup2(io.stderrFd, 2);
    execv(argv[0], argv.data());
    _exit(127);
}

std::string ScratchFile(const char* stem)
{
    std::string path = std::string("/tmp/pn-service-") + stem + "-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot make a scratch file");
    close(fd);
    return path;
}

// (child-run expression [file-size-limit]): (status output errors) of a child
// that evaluates the expression and writes its value; status is the exit code
// or 128 + the signal that ended it.
SCM ChildRun(const std::string& expression, long fileSizeLimit)
{
    const std::string out = ScratchFile("out"), err = ScratchFile("err");
    ChildIO io;
    io.stdinFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    io.stdoutFd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    io.stderrFd = open(err.c_str(), O_WRONLY | O_CLOEXEC);
    const pid_t pid = StartChild(expression, fileSizeLimit, io);
    close(io.stdinFd);
    close(io.stdoutFd);
    close(io.stderrFd);
    const int status = pid < 0 ? -1 : WaitBounded(pid, 120);
    const std::string output = ReadAll(out), errors = ReadAll(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return ListToSCM(status, output, errors);
}

SCM child_run(const char* expression) { return ChildRun(expression, -1); }
SCM child_run_limited(const char* expression, long fileSizeLimit) { return ChildRun(expression, fileSizeLimit); }

struct RunningChild {
    int input;  // its standard input, open until child-kill or child-finish
    int output; // its standard output after the first line
};
std::mutex gChildrenMutex;
std::map<pid_t, RunningChild> gChildren; // guarded by gChildrenMutex

// (child-start expression): (pid . first line of its output), the child left
// running until child-kill or child-finish; its standard input stays open.
SCM child_start(const char* expression)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    ChildIO io{in[0], out[1], 2};
    const pid_t pid = StartChild(expression, -1, io);
    close(in[0]);
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 60000) > 0) {
        char c;
        if (read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    gChildren[pid] = RunningChild{in[1], out[0]};
    return ToSCM(std::make_pair(static_cast<long>(pid), line));
}

int ForgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    auto found = gChildren.find(pid);
    if (found == gChildren.end())
        throw std::invalid_argument("not a child of child-start");
    close(found->second.input);
    // The rest of its output is read, so that writing it cannot stop the child.
    pollfd p{found->second.output, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 60000) > 0 && read(found->second.output, buffer, sizeof buffer) > 0) {
    }
    close(found->second.output);
    gChildren.erase(found);
    return WaitBounded(pid, 60);
}

int child_kill(long pid)
{
    kill(static_cast<pid_t>(pid), SIGKILL);
    return ForgetChild(static_cast<pid_t>(pid));
}

// Closing its input lets a child waiting on it end normally.
int child_finish(long pid) { return ForgetChild(static_cast<pid_t>(pid)); }

} // namespace

void RegisterServiceChildProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("cache-folder", cache_folder),
        PN_SCHEME_PROCEDURE("make-cache-file", make_cache_file),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

void RegisterServiceTestProcedures()
{
    RegisterServiceChildProcedures();
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("settle-main-thread", settle_main_thread),
        PN_SCHEME_PROCEDURE("call-on-worker", call_on_worker),
        PN_SCHEME_PROCEDURE("set-dark-mode!", set_dark_mode),
        PN_SCHEME_PROCEDURE("signal-application-active!", signal_application_active),
        PN_SCHEME_DISPATCHER("child-run", "child_run", child_run, child_run_limited),
        PN_SCHEME_PROCEDURE("child-start", child_start),
        PN_SCHEME_PROCEDURE("child-kill", child_kill),
        PN_SCHEME_PROCEDURE("child-finish", child_finish),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
