#pragma once
// Any number of periodic callbacks on the host's one 16 ms tick. The manager
// switches the tick on when the first callback registers and off when the
// last one leaves, so an idle document window gets no timer events.
// Main thread only.

#include <boost/function.hpp>

#include <vector>

namespace PN {

class TimerManager {
public:
    using Callback = boost::function<void()>;
    using TickSwitch = boost::function<void(bool)>;

    explicit TimerManager(TickSwitch tickSwitch);
    // Entries still registered are reported and dropped (the tick is switched off).
    ~TimerManager();
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    // Ids come from one process-wide counter: the first is 1, none is reused.
    int AddTimer(const Callback& callback);
    void RemoveTimer(int id);
    // Runs each callback registered when the pass began and still registered
    // when its turn comes; callbacks added during the pass wait for the next.
    void FireTimers();
    void FireTimer(int id);

    // A periodic job of its owner: stopped (id 0) or registered.
    class Timer {
    public:
        explicit Timer(TimerManager* manager, Callback callback = {});
        ~Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

        // Takes effect at the next Start after a Stop.
        void SetCallback(const Callback& callback) { callback_ = callback; }
        // Nothing when running or when the callback is empty.
        void Start();
        void Stop();
        bool IsRunning() const { return id_ != 0; }
        int Id() const { return id_; }

    private:
        TimerManager* manager_;
        int id_ = 0;
        Callback callback_;
    };

private:
    struct Entry {
        int id;
        Callback callback;
    };

    TickSwitch tickSwitch_;
    std::vector<Entry> timers_;
};

} // namespace PN
