/*
 * Measures durations in three ways: a timer that logs when destroyed, a running mean, and a ring
 * of samples summarised periodically by a thread of its own. In the ring, Add alone advances
 * write_ and Report alone advances read_, which lets the producer work without a lock. Report
 * copies the waiting samples, frees their slots, and passes the summary to the handler or to the
 * main thread for printing.
 */
#include "Utils/Stopwatch.h"

#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace PN {

// Only the file pointer is kept, so the text must outlive the stopwatch, as a __FILE__ literal
// does.
Stopwatch::Stopwatch(std::string name, const char* file, int line)
    : name_(std::move(name)), start_(NowSeconds()), file_(file), line_(line)
{
}

Stopwatch::~Stopwatch()
{
    // Taken first so that building the log record is not counted.
    const double elapsed = NowSeconds() - start_;
    LogMessage record;
    record.Verbose().At(__FILE__, __LINE__).At(file_, line_);
    record << "Stopwatch \"" << name_ << "\": " << elapsed << " sec";
}

void AvgStopWatch::Add(double seconds)
{
    // fetch_add returns the old value; adding one counts this call, so the divisor is at least 1.
    const int count = count_.fetch_add(1) + 1;
    const double total = total_.fetch_add(seconds) + seconds;
    PN_LOG_INFO << "AvgStopWatch \"" << name_ << "\": " << total / count;
}

// One slot always stays empty, so a size below 2 could hold nothing.
HistStopwatch::HistStopwatch(int size, double periodSeconds, SummaryHandler onReport)
    : size_(std::max(size, 2)), period_(periodSeconds), onReport_(std::move(onReport)),
      ring_(static_cast<size_t>(size_), 0.0)
{
    // Started last, because Run uses the other members at once.
    thread_ = std::thread([this] { Run(); });
}

HistStopwatch::~HistStopwatch()
{
    {
        // Setting the flag under the lock keeps Run from missing the wake-up between its check and
        // its wait. Samples still waiting afterwards are not reported.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistStopwatch::Add(double seconds)
{
    const int w = write_.load(std::memory_order_relaxed);
    // With size 4, read 0 and write 3, next is 0 and the sample is dropped. Without the gap, full
    // would look like empty.
    const int next = (w + 1) % size_;
    if (next == read_.load(std::memory_order_acquire))
        return; // full
    ring_[static_cast<size_t>(w)] = seconds;
    // Published after the sample is stored, so Report never reads an unfilled slot.
    write_.store(next, std::memory_order_release);
}

void HistStopwatch::Run()
{
    std::unique_lock<std::mutex> guard(lock_);
    auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(period_);
    while (!stop_) {
        if (std::chrono::system_clock::now() < deadline) {
            wake_.wait_until(guard, std::chrono::time_point_cast<std::chrono::system_clock::duration>(deadline));
            // A wait can end early, so the time is checked again.
            if (stop_ || std::chrono::system_clock::now() < deadline)
                continue;
        }
        guard.unlock(); // a report may take a while; a stop must not wait for it
        Report();
        guard.lock();
        // Advancing from the old deadline keeps the rhythm; after an overlong report the next one
        // follows immediately.
        deadline += std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(period_));
    }
}

void HistStopwatch::Report()
{
    std::lock_guard<std::mutex> guard(reportLock_);
    const int w = write_.load(std::memory_order_acquire);
    const int r = read_.load(std::memory_order_relaxed);
    // Adding size_ avoids a negative remainder: size 8, write 2, read 6 gives 4 samples, in slots
    // 6, 7, 0 and 1.
    const int n = (w + size_ - r) % size_;
    if (n == 0)
        return;
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        samples.push_back(ring_[static_cast<size_t>((r + i) % size_)]);
    // Released only after copying, or the producer could overwrite unread samples.
    read_.store(w, std::memory_order_release);

    const Summary summary = Summarise(samples);
    if (onReport_) {
        // Runs with reportLock_ held, so a handler that calls Report would deadlock.
        onReport_(summary);
        return;
    }
    // Printing may block on a slow terminal; the report thread must not.
    MainThreadCaller().Call([summary] { Print(std::cout, summary); });
}

HistStopwatch::Summary HistStopwatch::Summarise(std::vector<double>& s)
{
    Summary out;
    if (s.empty())
        return out;
    std::sort(s.begin(), s.end());
    const size_t n = s.size(), i = n - 1;
    out.count = static_cast<int>(n);
    out.minimum = s[0];
    out.maximum = s[i];
    out.median = s[i / 2];
    // For 101 samples, lo99 is s[1] and hi99 is s[99]. Up to 100 samples, they equal the minimum
    // and maximum.
    out.lo99 = s[i / 100];
    out.lo90 = s[i / 10];
    out.hi90 = s[i - i / 10];
    out.hi99 = s[i - i / 100];
    double sum = 0;
    for (double x : s)
        sum += x;
    out.average = sum / static_cast<double>(n);
    double squares = 0;
    for (double x : s)
        squares += (x - out.average) * (x - out.average);
    // Divides by n, so a single sample gives 0.
    out.standardDeviation = std::sqrt(squares / static_cast<double>(n));
    return out;
}

void HistStopwatch::Print(std::ostream& out, const Summary& s)
{
    const auto line = [&](const char* label, double seconds) {
        out << label << seconds * 1000000.0 << "\n" << std::flush;
    };
    out << "count:   " << s.count << "\n" << std::flush;
    line("min:     ", s.minimum);
    line("lo99:    ", s.lo99);
    line("lo90:    ", s.lo90);
    line("median:  ", s.median);
    line("hi90:    ", s.hi90);
    line("hi99:    ", s.hi99);
    line("max:     ", s.maximum);
    line("average: ", s.average);
    line("stdDev:  ", s.standardDeviation);
    out << "\n" << std::flush;
}

} // namespace PN
