#include "Utils/RTCaller.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Semaphore.h"

namespace PN {

namespace {

std::mutex& RTCallerRegistryMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

} // namespace

class RTCallerImpl {
public:
    explicit RTCallerImpl(boost::function<void()> function, MySemaphore& semaphore)
        : function_(std::move(function)), hasFunction_(!function_.empty()), semaphore_(semaphore)
    {
    }
    ~RTCallerImpl();

    const boost::function<void()> function_; // never changed: Reset replaces the whole record
    const bool hasFunction_;
    std::atomic<std::uint8_t> pending_{0};
    std::atomic<std::uint8_t> enabled_{1};
    MySemaphore& semaphore_; // the manager's, which lives as long as the process
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

namespace {

// One per process, never destroyed: it keeps weak references to every trigger's
// record and a thread that turns semaphore counts into main-thread sweeps.
class RTCallerManager {
public:
    static RTCallerManager& Instance()
    {
        static auto* manager = new RTCallerManager;
        return *manager;
    }

    void Register(const std::shared_ptr<RTCallerImpl>& record)
    {
        std::lock_guard<std::mutex> lock(RTCallerRegistryMutex());
        registry_.push_back(record);
    }

    // Under the registry mutex.
    void ForgetExpired()
    {
        std::erase_if(registry_, [](const std::weak_ptr<RTCallerImpl>& entry) { return entry.expired(); });
    }

    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(RTCallerRegistryMutex());
        return registry_.size();
    }

    MySemaphore& Semaphore() { return semaphore_; }

private:
    RTCallerManager() : thread_([this] { Thread(); }) { thread_.detach(); }

    void Thread()
    {
        for (;;) {
            // One sweep serves every trigger counted so far: each count was posted
            // after its record was marked pending, and the sweep is posted after
            // the counts are taken.
            semaphore_.WaitAndDrain();
            MainThreadCaller().Call([this] { Sweep(); });
        }
    }

    void Sweep()
    {
        std::vector<std::shared_ptr<RTCallerImpl>> records;
        {
            std::lock_guard<std::mutex> lock(RTCallerRegistryMutex());
            records.reserve(registry_.size());
            for (const auto& entry : registry_)
                records.push_back(entry.lock());
        }
        for (const auto& record : records) {
            if (!record)
                continue;
            std::uint8_t expected = 1;
            if (!record->pending_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                continue;
            if (!record->enabled_.load(std::memory_order_acquire))
                continue;
            // A failing function must not keep the triggers after it waiting.
            RunAtThreadEdge("A real-time trigger's function", record->function_);
        }
        // Records whose triggers were destroyed meanwhile die here, on the main
        // thread, with the registry mutex free for their destructors.
    }

    std::vector<std::weak_ptr<RTCallerImpl>> registry_;
    MySemaphore semaphore_{0};
    std::thread thread_;
};

std::shared_ptr<RTCallerImpl> MakeRecord(boost::function<void()> function)
{
    RTCallerManager& manager = RTCallerManager::Instance();
    auto record = std::make_shared<RTCallerImpl>(std::move(function), manager.Semaphore());
    manager.Register(record);
    return record;
}

} // namespace

RTCallerImpl::~RTCallerImpl()
{
    std::lock_guard<std::mutex> lock(RTCallerRegistryMutex());
    RTCallerManager::Instance().ForgetExpired();
}

RTCaller::RTCaller(boost::function<void()> function) : impl_(MakeRecord(std::move(function))) {}

RTCaller::~RTCaller() = default;

void RTCaller::Reset(boost::function<void()> function)
{
    impl_ = MakeRecord(std::move(function));
}

void RTCaller::Call()
{
    RTCallerImpl& record = *impl_;
    if (!record.hasFunction_)
        return;
    std::uint8_t expected = 0;
    if (record.pending_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        record.semaphore_.Post();
}

void RTCaller::Disable()
{
    impl_->enabled_.exchange(0, std::memory_order_acq_rel);
}

void RTCaller::Enable()
{
    impl_->enabled_.exchange(1, std::memory_order_acq_rel);
}

bool RTCaller::IsEnabled() const
{
    return impl_->enabled_.load(std::memory_order_acquire) != 0;
}

std::size_t RTCaller::RegisteredCount()
{
    return RTCallerManager::Instance().Size();
}

} // namespace PN
