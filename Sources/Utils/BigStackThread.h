#pragma once
// The way to start a thread that may touch Scheme values: it gets a stack of the
// given size and is registered with the garbage collector for the whole of its
// body, as the interpreter requires of every thread that calls into it.
//
//   worker_ = std::make_unique<BigStackThread>([this] { Work(); });
//   ...
//   worker_->Join();
//
// An exception that leaves the body is logged and ends the thread (after the
// collector's registration is undone); bodies should catch their own failures
// and report them to the main thread.

#include <cstddef>
#include <pthread.h>

#include <boost/function.hpp>

namespace PN {

class BigStackThread {
public:
    static constexpr std::size_t kDefaultStackSize = 8u << 20; // 8 MiB

    // Starts the thread at once; throws SystemError (a std::system_error) if it cannot be created.
    explicit BigStackThread(boost::function<void()> body, std::size_t stackSize = kDefaultStackSize);
    // Detaches a thread that was not joined; it runs on.
    ~BigStackThread();
    BigStackThread(BigStackThread&& other) noexcept;
    BigStackThread& operator=(BigStackThread&& other) noexcept;
    BigStackThread(const BigStackThread&) = delete;
    BigStackThread& operator=(const BigStackThread&) = delete;

    // Waits for the body to return. Joining from the thread itself throws
    // SystemError (resource deadlock); joining a thread that is not
    // joinable throws SystemError (invalid argument).
    void Join();
    void Detach();
    bool Joinable() const { return joinable_; }
    pthread_t NativeHandle() const { return thread_; }

private:
    pthread_t thread_{};
    bool joinable_ = false;
};

// Runs `body` on the calling thread registered with the garbage collector (if it
// was not already), and undoes the registration when the body returns or throws;
// exceptions pass through unchanged. BigStackThread runs every body through it.
void RunRegisteredWithCollector(const boost::function<void()>& body);

// Starts the collector on the main thread, whose stack it knows from the
// process, with the settings the interpreter gives it before it starts it (no
// pointers into objects, finalisers run on demand, its free-space divisor):
// the interpreter's own start then finds it started and keeps it. Started
// with the library's defaults instead, say for a thread made before the
// boot, it left an interpreter booted later failing its first evaluation with
// stack overflows, then crashing.
void StartCollectorAsTheInterpreterWould();

} // namespace PN
