#include "Utils/RunLoopThread.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"

namespace PN {

RunLoopThread::RunLoopThread(std::string name, NewThreadQOS qos) : name_(std::move(name))
{
    // Shared, so that the worker never touches the constructor's stack after it returned.
    struct Startup {
        std::mutex mutex;
        std::condition_variable ready;
        MyRunLoopPtr loop;
        std::unique_ptr<DelayedCallerProxy> proxy;
    };
    auto startup = std::make_shared<Startup>();
    thread_ = std::thread([startup, name = name_, qos] {
        ConfigureNewThread(name.c_str(), qos);
        MyRunLoopPtr own = MyRunLoop::Current();
        {
            std::lock_guard<std::mutex> lock(startup->mutex);
            startup->loop = own;
            startup->proxy = std::make_unique<DelayedCallerProxy>(own);
            startup->ready.notify_one();
        }
        own->Run();
    });
    std::unique_lock<std::mutex> lock(startup->mutex);
    startup->ready.wait(lock, [&] { return startup->loop != nullptr; });
    loop_ = std::move(startup->loop);
    proxy_ = std::move(startup->proxy);
}

RunLoopThread::~RunLoopThread()
{
    proxy_->Cancel(); // queued calls become no-ops
    loop_->Stop();    // a running call completes, then Run returns
    if (thread_.joinable())
        thread_.join();
    proxy_.reset();
    loop_.reset();
}

void RunLoopThread::Post(boost::function<void()> call, std::source_location location)
{
    proxy_->Call(std::move(call), location);
}

bool RunLoopThread::IsWorkerThread() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void RunLoopThread::Flush(std::source_location location)
{
    PN_ASSERT(!IsWorkerThread()).Msg("Flush on the worker itself would wait for ever");
    if (IsWorkerThread())
        return;
    // The marker's promise breaks if the marker is dropped instead of run, which
    // releases this wait as well.
    auto marker = std::make_shared<std::promise<void>>();
    std::future<void> done = marker->get_future();
    proxy_->Call([marker = std::move(marker)] { marker->set_value(); }, location);
    done.wait();
}

} // namespace PN
