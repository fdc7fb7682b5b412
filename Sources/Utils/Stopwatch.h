#pragma once
// Timing for diagnostics: a monotonic clock, a stopwatch that logs how long a
// scope took, an averaging stopwatch, and a histogram stopwatch that collects
// durations from a hot path and periodically prints their distribution.
//
//   PN_STOPWATCH("load scripts");                  // logs at Verbose when the scope ends
//   static PN::AvgStopWatch paint("paint");  PN::AvgStopWatch::Scope s(paint);

#include "Utils/Clock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PN {

// Logs "Stopwatch "<name>": <seconds> sec" at the Verbose level when destroyed,
// at the caller's location (or this file's when none is given).
class Stopwatch {
public:
    explicit Stopwatch(std::string name, const char* file = nullptr, int line = 0);
    ~Stopwatch();
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    std::string name_;
    double start_;
    const char* file_;
    int line_;
};

// Logs the running mean of its measurements at the Info level after each one.
// May be fed from many threads at once.
class AvgStopWatch {
public:
    explicit AvgStopWatch(std::string name) : name_(std::move(name)) {}
    void Add(double seconds);

    class Scope {
    public:
        explicit Scope(AvgStopWatch& watch) : watch_(&watch), start_(NowSeconds()) {}
        ~Scope() { watch_->Add(NowSeconds() - start_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AvgStopWatch* watch_;
        double start_;
    };

private:
    std::string name_;
    std::atomic<int> count_{0};
    std::atomic<double> total_{0.0};
};

// Collects durations from one producer without locking or allocating; a thread
// of its own summarises them every period.
class HistStopwatch {
public:
    struct Summary {
        int count = 0;
        // Seconds.
        double minimum = 0, maximum = 0, lo99 = 0, lo90 = 0, hi90 = 0, hi99 = 0, median = 0, average = 0,
               standardDeviation = 0;
    };
    using SummaryHandler = std::function<void(const Summary&)>;

    // Keeps at most size - 1 waiting samples. Each report goes to `onReport` on
    // the report thread; without one it is posted to the main thread, which
    // prints it to standard output.
    HistStopwatch(int size, double periodSeconds, SummaryHandler onReport = {});
    // Must not run on the report thread.
    ~HistStopwatch();
    HistStopwatch(const HistStopwatch&) = delete;
    HistStopwatch& operator=(const HistStopwatch&) = delete;

    // Single producer. A sample that finds the ring full is dropped.
    void Add(double seconds);

    // Summarises the waiting samples now (nothing when there are none). The
    // report thread calls it every period.
    void Report();

    class Scope {
    public:
        explicit Scope(HistStopwatch& watch) : watch_(&watch), start_(NowSeconds()) {}
        ~Scope() { watch_->Add(NowSeconds() - start_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HistStopwatch* watch_;
        double start_;
    };

    // The summary of a set of samples (sorted in place); count 0 for none.
    static Summary Summarise(std::vector<double>& samples);
    // Ten lines "count:   …", "min:     …" … "stdDev:  …" in microseconds, then an empty line.
    static void Print(std::ostream& out, const Summary& summary);

private:
    void Run();

    const int size_;
    const double period_;
    SummaryHandler onReport_;
    std::vector<double> ring_;
    std::atomic<int> read_{0};
    std::atomic<int> write_{0};
    std::mutex reportLock_; // one report at a time
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace PN

#define PN_STOPWATCH_CAT2(a, b) a##b
#define PN_STOPWATCH_CAT(a, b) PN_STOPWATCH_CAT2(a, b)
#define PN_STOPWATCH(name) ::PN::Stopwatch PN_STOPWATCH_CAT(pnStopwatch_, __LINE__)(name, __FILE__, __LINE__)
