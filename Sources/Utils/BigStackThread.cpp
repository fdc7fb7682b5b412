#include "Utils/BigStackThread.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>

#include <cerrno>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "Utils/Logging.h"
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
        if (!IsMainThread())
            return false;
        GC_INIT();
    }
    GC_allow_register_threads();
    return true;
}

struct StartBlock {
    boost::function<void()> body;
    bool registerWithCollector;
};

void* ThreadMain(void* argument)
{
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(argument));
    try {
        if (start->registerWithCollector)
            RunRegisteredWithCollector(start->body);
        else
            start->body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "A thread ended by an exception: " << e;
    } catch (...) {
        PN_LOG_ERROR << "A thread ended by an unknown exception";
    }
    return nullptr;
}

} // namespace

void RunRegisteredWithCollector(const boost::function<void()>& body)
{
    bool registered = false;
    if (GC_is_init_called()) {
        GC_stack_base base;
        if (GC_get_stack_base(&base) == GC_SUCCESS)
            registered = GC_register_my_thread(&base) == GC_SUCCESS; // GC_DUPLICATE: someone else owns it
        else
            PN_LOG_ERROR << "The collector could not find this thread's stack; the thread is not registered.";
    }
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
        throw std::system_error(error, std::generic_category(), "BigStackThread, pthread_attr_init");
    error = pthread_attr_setstacksize(&attributes, stackSize);
    if (!error)
        error = pthread_create(&thread_, &attributes, ThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (error)
        throw std::system_error(error, std::generic_category(), "BigStackThread, pthread_create");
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
        throw std::system_error(EINVAL, std::generic_category(), "BigStackThread, join of a thread that is not joinable");
    if (pthread_equal(thread_, pthread_self()))
        throw std::system_error(EDEADLK, std::generic_category(), "BigStackThread, trying joining itself");
    const int error = pthread_join(thread_, nullptr);
    if (error)
        throw std::system_error(error, std::generic_category(), "BigStackThread, pthread_join");
    joinable_ = false;
}

void BigStackThread::Detach()
{
    if (!joinable_)
        return;
    pthread_detach(thread_);
    joinable_ = false;
}

} // namespace PN
