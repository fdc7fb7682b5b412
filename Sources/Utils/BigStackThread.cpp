/*
 * Starts POSIX threads with a chosen stack size and runs their bodies registered with the garbage
 * collector. The constructor settles on the starting thread whether registration is possible, then
 * hands the body and that answer to ThreadMain in a heap block. The object owns the thread handle
 * until Join or Detach gives it up; joinable_ tells whether that is still due, and moving passes
 * the duty on.
 */
#include "Utils/BigStackThread.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include "Utils/SystemError.h"
#include <utility>

#include "Utils/Logging.h"
#include "Utils/ThreadEdge.h"
#include "Utils/RunLoop.h"

namespace PN {

namespace {

// The collector must accept threads it did not create. It is normally started by
// the interpreter's boot; a thread started before that (or in a program without
// the interpreter) starts it here, on the main thread only, because the thread
// that starts the collector is taken to own the main stack.
bool CollectorAcceptsThreads()
{
    if (!GC_is_init_called()) {
        // Off the main thread the collector is not started, and the new thread's body then runs
        // unregistered.
        if (!IsMainThread())
            return false;
        StartCollectorAsTheInterpreterWould();
    }
    // Needed also when the collector was already running: it refuses to register threads until
    // this has been called.
    GC_allow_register_threads();
    return true;
}

struct StartBlock {
    boost::function<void()> body;
    bool registerWithCollector;
};

void* ThreadMain(void* argument)
{
    // Takes the block over from the constructor, so it is freed however the body ends.
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(argument));
    RunAtThreadEdge("A thread's body", [&] {
        if (start->registerWithCollector)
            RunRegisteredWithCollector(start->body);
        else
            start->body();
    });
    return nullptr;
}

} // namespace

void StartCollectorAsTheInterpreterWould()
{
    // The collector reads this setting while it initialises, so it has to come before GC_init.
    GC_set_all_interior_pointers(0);
    int divisor = 3;
    if (const char* text = std::getenv("GC_FREE_SPACE_DIVISOR")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Text that does not begin with a number keeps the 3; "4x" counts as 4.
        if (end != text)
            divisor = static_cast<int>(value);
    }
    GC_set_free_space_divisor(static_cast<GC_word>(divisor));
    GC_set_finalize_on_demand(1);
    GC_init();
    GC_allow_register_threads();
}

void RunRegisteredWithCollector(const boost::function<void()>& body)
{
    // Stays false when the thread was registered already, so a nested call does not undo the
    // registration of the outer one.
    bool registered = false;
    if (GC_is_init_called()) {
        GC_stack_base base;
        if (GC_get_stack_base(&base) == GC_SUCCESS)
            registered = GC_register_my_thread(&base) == GC_SUCCESS; // GC_DUPLICATE: someone else owns it
        else
            PN_LOG_ERROR << "The collector could not find this thread's stack; the thread is not registered.";
    }
    // A destructor does the undoing, so it also happens when the body throws.
    struct Unregister {
        bool active;
        ~Unregister()
        {
            if (active)
                GC_unregister_my_thread();
        }
    } unregister{registered};
    body(); // an empty body throws boost::bad_function_call, after registration
}

BigStackThread::BigStackThread(boost::function<void()> body, std::size_t stackSize)
{
    auto start = std::make_unique<StartBlock>(StartBlock{std::move(body), CollectorAcceptsThreads()});
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error)
        throw SystemError("BigStackThread, pthread_attr_init", error);
    error = pthread_attr_setstacksize(&attributes, stackSize);
    if (!error)
        error = pthread_create(&thread_, &attributes, ThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    // On failure `start` still owns the block and frees it as the exception leaves.
    if (error)
        throw SystemError("BigStackThread, pthread_create", error);
    start.release(); // the thread owns it now
    joinable_ = true;
}

BigStackThread::~BigStackThread()
{
    if (joinable_)
        Detach();
}

BigStackThread::BigStackThread(BigStackThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false))
{
}

BigStackThread& BigStackThread::operator=(BigStackThread&& other) noexcept
{
    if (this != &other) {
        // Overwriting the handle would leave the old thread neither joined nor detached, so it is
        // let go first.
        if (joinable_)
            Detach();
        thread_ = other.thread_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void BigStackThread::Join()
{
    if (!joinable_)
        throw SystemError("BigStackThread, join of a thread that is not joinable", EINVAL);
    if (pthread_equal(thread_, pthread_self()))
        throw SystemError("BigStackThread, trying joining itself", EDEADLK);
    const int error = pthread_join(thread_, nullptr);
    if (error)
        throw SystemError("BigStackThread, pthread_join", error);
    // Cleared only after success: after a failed join the destructor still detaches the thread.
    joinable_ = false;
}

void BigStackThread::Detach()
{
    // Unlike Join, a repeated call is harmless and does nothing.
    if (!joinable_)
        return;
    pthread_detach(thread_);
    joinable_ = false;
}

} // namespace PN
