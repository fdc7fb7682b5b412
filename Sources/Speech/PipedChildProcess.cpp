/*
 * Runs a program with its standard input fed through a pipe and its output and errors captured in
 * an unlinked temporary file. Start forks and learns from a second pipe whether the exec worked;
 * after that Write feeds the child, Wait ends its input and collects its exit status, and Output
 * reads the capture. The destructor kills and reaps a child not yet waited for. SigPipeBlocker
 * holds back SIGPIPE on the calling thread, so that writing to a child that has gone fails with
 * EPIPE instead of ending the process.
 */
#include "Speech/PipedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PN {
namespace {

// Only async-signal-safe calls between fork and exec: the parent has other threads.
[[noreturn]] void RunChild(const char* program, char* const argv[], int input, int output, int errorPipe,
                           pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would send no signal; the changed parent id reveals
    // it.
    if (getppid() != parent)
        _exit(127);
    dup2(input, STDIN_FILENO);
    if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
    }
    // Everything else the parent holds (descriptors of other threads made
    // without O_CLOEXEC included) stays out of the child; the error pipe is
    // close-on-exec and goes on a successful exec.
    if (errorPipe > 3)
        close_range(3, unsigned(errorPipe) - 1, 0);
    // With the error pipe at 9, the two calls close 3 to 8 and 10 upward.
    close_range(unsigned(errorPipe) + 1, ~0U, 0);
    // The signal mask and ignored signals survive an exec, so a SIGPIPE blocked by the parent
    // would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(program, argv);
    // Reached only when the exec failed. The error number goes to Start, and _exit skips the
    // parent's exit handlers and buffered output.
    const int error = errno;
    ssize_t ignored = write(errorPipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// An unlinked file in the temporary folder: nothing is left behind whatever happens.
int OpenCaptureFile()
{
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Not every file system supports O_TMPFILE. The fallback unlinks a named file at once; its
    // data lasts as long as the descriptor.
    std::string name = std::string(folder) + "/pnXXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

} // namespace

PipedChildProcess::~PipedChildProcess()
{
    if (pid_ > 0) {
        Kill();
        Wait();
    }
}

PipedChildProcess::StartResult PipedChildProcess::Start(const std::string& program, const std::vector<std::string>& argv)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return StartResult::NoPipe;
    FDHandle readEnd(pipeEnds[0]);
    input_ = FDHandle(pipeEnds[1]);
    // Without a capture file the child keeps the parent's output and error streams, and Output
    // returns an empty string.
    capture_ = FDHandle(OpenCaptureFile());

    int errorEnds[2];
    if (pipe2(errorEnds, O_CLOEXEC) != 0) {
        input_ = FDHandle();
        return StartResult::NoPipe;
    }
    FDHandle errorRead(errorEnds[0]);
    FDHandle errorWrite(errorEnds[1]);

    // The array is built before the fork because allocating memory in the child isn't
    // async-signal-safe.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        // Closing the pipe may change errno, so the fork's error is saved and put back for the
        // caller.
        const int error = errno;
        input_ = FDHandle();
        errno = error;
        return StartResult::NotStarted;
    }
    if (pid == 0)
        RunChild(program.c_str(), args.data(), readEnd.FD(), capture_.Valid() ? capture_.FD() : -1, errorWrite.FD(),
                 parent);
    pid_ = pid;
    // The parent's copy of the write end must go first, or the read below would never see the end
    // of the pipe after a successful exec.
    errorWrite = FDHandle();
    readEnd = FDHandle();
    int childError = 0;
    ssize_t got;
    do
        got = read(errorRead.FD(), &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    // A full int is the child's exec error; an end of file means that the exec closed the pipe.
    // The failed child is reaped, and errno is set last.
    if (got == ssize_t(sizeof childError)) {
        input_ = FDHandle();
        Wait();
        errno = childError;
        return StartResult::NotStarted;
    }
    return StartResult::Started;
}

bool PipedChildProcess::Write(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t wrote = write(input_.FD(), data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

void PipedChildProcess::CloseInput() { input_ = FDHandle(); }

void PipedChildProcess::Kill()
{
    if (pid_ > 0)
        kill(pid_, SIGKILL);
}

int PipedChildProcess::Wait()
{
    // A child that reads to the end of its input would never exit while the pipe is open, and
    // waitpid would hang.
    CloseInput();
    if (pid_ <= 0)
        return -1;
    int status = 0;
    pid_t reaped;
    do
        reaped = waitpid(pid_, &status, 0);
    while (reaped < 0 && errno == EINTR);
    // Forgetting the id keeps a later Kill or Wait from reaching an unrelated process that has
    // been given the same number.
    pid_ = -1;
    if (reaped < 0)
        return -1;
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::string PipedChildProcess::Output(size_t limit) const
{
    std::string text;
    if (!capture_.Valid())
        return text;
    char block[1024];
    off_t at = 0;
    while (text.size() < limit) {
        // pread leaves the file offset alone, which the child shares for its writes.
        const ssize_t got = pread(capture_.FD(), block, sizeof block, at);
        if (got <= 0)
            break;
        text.append(block, size_t(got));
        at += got;
    }
    return text;
}

// Signal masks belong to a thread, so the object must be destroyed on the thread that made it.
SigPipeBlocker::SigPipeBlocker()
{
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigPipeBlocker::~SigPipeBlocker()
{
    if (wasBlocked_)
        return;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    // A SIGPIPE raised in this scope is consumed before unblocking, or it would be delivered then.
    // One that was already pending is left for the caller; the zero timeout means no waiting.
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

} // namespace PN
