#pragma once
// A helper program fed through a pipe on its standard input, its standard
// output and error captured together in an unlinked temporary file, that it
// dies with the thread that started it (PR_SET_PDEATHSIG). The caller writes,
// closes the input and waits; Kill ends it at once. Destroying a running
// child kills and reaps it.
//
// Writes after the child has ended fail with EPIPE instead of raising
// SIGPIPE only when the writing thread blocks SIGPIPE (see SigPipeBlocker).

#include "Utils/FDHandle.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace PN {

class PipedChildProcess {
public:
    PipedChildProcess() = default;
    ~PipedChildProcess();
    PipedChildProcess(const PipedChildProcess&) = delete;
    PipedChildProcess& operator=(const PipedChildProcess&) = delete;

    enum class StartResult { Started, NoPipe, NotStarted };
    // Runs the program at the full path `program` with the argument vector
    // (argv[0] the name it goes by); errno is set when it was not started.
    // Without a capture file the child writes to our own standard output and
    // Output() is empty.
    StartResult Start(const std::string& program, const std::vector<std::string>& argv);

    // Writes all bytes; false (errno set, EPIPE once the child has gone) on a
    // failed or empty write.
    bool Write(const char* data, size_t size);
    void CloseInput();
    void Kill();
    // Closes the input and reaps the child: its exit code, or 128 + the
    // signal that ended it.
    int Wait();

    // Up to about `limit` bytes of what the child wrote, from the start.
    std::string Output(size_t limit) const;

private:
    pid_t pid_ = -1;
    FDHandle input_;
    FDHandle capture_;
};

// Blocks SIGPIPE on the calling thread for its life, so that a write into a
// pipe whose reader has gone fails with EPIPE; a SIGPIPE raised meanwhile is
// taken before the old mask comes back.
class SigPipeBlocker {
public:
    SigPipeBlocker();
    ~SigPipeBlocker();
    SigPipeBlocker(const SigPipeBlocker&) = delete;
    SigPipeBlocker& operator=(const SigPipeBlocker&) = delete;

private:
    bool wasPending_ = false;
    bool wasBlocked_ = false;
};

} // namespace PN
