#pragma once
// A value that is slow to compute (a folder walk), fetched once and kept.
// Start() lets a worker thread compute it ahead of the first reader; Get()
// answers from the kept value, waiting for the worker or computing it on the
// calling thread when needed; Refresh() computes it again.
//
// The worker is a plain thread: it is not registered with the collector and
// must never call Scheme. It writes only its own result box, which the reader
// takes after joining it. Get() and Refresh() hold the lock while they wait,
// so readers block until the background fetch is complete.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace PN {

template <typename T>
class Prefetcher {
public:
    struct Pending {
        T value{};
        std::exception_ptr error;
    };

    explicit Prefetcher(std::function<T()> fetch) : fetch_(std::move(fetch)) {}
    // A worker still running at exit is let go, not waited for: the process
    // is ending and the walk may take long.
    ~Prefetcher()
    {
        if (worker_.joinable())
            worker_.detach();
    }
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // Starts the background fetch unless a value is kept or a fetch is under way.
    void Start()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hasValue_ || pending_)
            return;
        auto box = std::make_shared<Pending>();
        std::thread worker([fetch = fetch_, box] {
            try {
                box->value = fetch();
            } catch (...) {
                box->error = std::current_exception();
            }
        });
        worker_ = std::move(worker);
        pending_ = std::move(box);
    }

    // The kept value, fetched first when there is none; rethrows what a
    // background fetch threw (nothing is kept then).
    template <typename F>
    auto With(F&& reader)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasValue_) {
            if (pending_) {
                std::shared_ptr<Pending> box = TakePending();
                if (box->error)
                    std::rethrow_exception(box->error);
                value_ = std::move(box->value);
            } else {
                value_ = fetch_();
            }
            hasValue_ = true;
        }
        return reader(static_cast<const T&>(value_));
    }

    T Get()
    {
        return With([](const T& value) { return value; });
    }

    // Discards an outstanding background fetch (after it ends) and fetches anew.
    void Refresh()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_)
            TakePending();
        value_ = fetch_();
        hasValue_ = true;
    }

private:
    std::shared_ptr<Pending> TakePending() // lock held
    {
        if (worker_.joinable())
            worker_.join();
        return std::exchange(pending_, nullptr);
    }

    std::function<T()> fetch_;
    std::mutex mutex_;
    std::thread worker_;              // guarded by mutex_
    std::shared_ptr<Pending> pending_; // guarded by mutex_
    bool hasValue_ = false;           // guarded by mutex_
    T value_{};                       // guarded by mutex_
};

} // namespace PN
