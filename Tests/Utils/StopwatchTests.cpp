/*
 * Checks the timing helpers through what they emit: log lines caught by a temporary sink,
 * summaries handed to a callback, and text printed to stdout. Samples are mostly fed in by hand
 * with Add, so the expected statistics are exact. Samples wait in a ring until a report empties
 * it, either on request, with a period too long to elapse, or from the report thread in the one
 * test that uses a short period.
 */
#include "Utils/Logging.h"
#include "Utils/Stopwatch.h"
#include "Support/Pattern.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <sstream>

namespace {

struct Captured {
    PN::LogLevel level;
    std::string line;
};

// The sink refers to the local vector, so it must be replaced before the function returns. Only
// lines logged while the work runs are collected.
std::vector<Captured> CaptureStopwatchLog(const std::function<void()>& work)
{
    std::vector<Captured> lines;
    PN::SetLogSink([&](PN::LogLevel level, const std::string& line) { lines.push_back({level, line}); });
    work();
    PN::SetLogSink({});
    return lines;
}

std::string Printed(const PN::HistStopwatch::Summary& summary)
{
    std::ostringstream out;
    PN::HistStopwatch::Print(out, summary);
    return out.str();
}

constexpr double kNever = 3600; // reports only when the test asks

} // namespace

TEST(Stopwatch, ClockIsMonotonicSeconds)
{
    const double a = PN::NowSeconds();
    const double b = PN::NowSeconds();
    EXPECT_LE(a, b);
    EXPECT_LT(b - a, 1.0);
}

TEST(Stopwatch, LogsElapsedTimeAtVerbose)
{
    // Both stopwatches end with this lambda, while the sink is still in place; their lines come
    // from the destructors.
    auto lines = CaptureStopwatchLog([] {
        PN::Stopwatch named("load", "Caller.cpp", 42);
        PN::Stopwatch anonymous("bare");
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, PN::LogLevel::Verbose);
    // Destroyed in reverse order: "bare" first, with this library's location.
    EXPECT_TRUE(PNTest::Searches(lines[0].line, R"(Sources/Utils/Stopwatch\.cpp:\d+ .*\[VERB\]  Stopwatch "bare": [0-9.e-]+ sec$)"))
        << lines[0].line;
    EXPECT_TRUE(PNTest::Searches(lines[1].line, R"( Caller\.cpp:42 .*Stopwatch "load": [0-9.e-]+ sec$)"))
        << lines[1].line;
}

TEST(Stopwatch, AverageIsTheRunningMean)
{
    PN::AvgStopWatch watch("paint");
    auto lines = CaptureStopwatchLog([&] {
        watch.Add(1.0);
        watch.Add(3.0);
        watch.Add(0.5);
    });
    ASSERT_EQ(lines.size(), 3u);
    // The means follow from 1/1 = 1, (1 + 3)/2 = 2 and (1 + 3 + 0.5)/3 = 1.5.
    const char* means[] = {"1", "2", "1.5"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].level, PN::LogLevel::Info);
        const std::string tail = std::string("AvgStopWatch \"paint\": ") + means[i];
        EXPECT_EQ(lines[i].line.substr(lines[i].line.size() - tail.size()), tail) << lines[i].line;
    }
}

TEST(Stopwatch, HistogramStatistics)
{
    // Samples are in seconds and the printed times in microseconds: 0.25 prints as 250000. With
    // two samples the low percentiles and the median take the smaller one, the high percentiles
    // the larger.
    struct Case {
        const char* what;
        std::vector<double> samples;
        std::string printed;
    } cases[] = {
        {"one sample", {0.25},
         "count:   1\nmin:     250000\nlo99:    250000\nlo90:    250000\nmedian:  250000\nhi90:    250000\n"
         "hi99:    250000\nmax:     250000\naverage: 250000\nstdDev:  0\n\n"},
        {"two samples", {0.000003, 0.000001},
         "count:   2\nmin:     1\nlo99:    1\nlo90:    1\nmedian:  1\nhi90:    3\nhi99:    3\nmax:     3\n"
         "average: 2\nstdDev:  1\n\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Printed(PN::HistStopwatch::Summarise(c.samples)), c.printed) << c.what;

    // Filled in descending order, so right percentiles need sorted samples. Once sorted, the value
    // at index i is i + 1: lo99 is at index 1, the median at index 50 and hi90 at index 90.
    std::vector<double> oneTo101;
    for (int i = 101; i >= 1; --i)
        oneTo101.push_back(i);
    const auto s = PN::HistStopwatch::Summarise(oneTo101);
    EXPECT_EQ(s.count, 101);
    EXPECT_EQ(s.minimum, 1);
    EXPECT_EQ(s.lo99, 2);
    EXPECT_EQ(s.lo90, 11);
    EXPECT_EQ(s.median, 51);
    EXPECT_EQ(s.hi90, 91);
    EXPECT_EQ(s.hi99, 100);
    EXPECT_EQ(s.maximum, 101);
    EXPECT_EQ(s.average, 51);
    // The variance of 1 to n over the whole population is (n * n - 1) / 12, here 10200 / 12 = 850.
    EXPECT_NEAR(s.standardDeviation, std::sqrt(850.0), 1e-9); // population formula
    const std::string printed = Printed(s);
    // Streams print six significant digits by default, so 2 seconds, or 2000000 microseconds,
    // appears as 2e+06.
    EXPECT_NE(printed.find("lo99:    2e+06\nlo90:    1.1e+07\nmedian:  5.1e+07\n"), std::string::npos) << printed;
}

TEST(Stopwatch, FullRingDropsSamples)
{
    std::vector<PN::HistStopwatch::Summary> reports;
    // A ring of size 4 takes three waiting samples. 4.0 and 5.0 are dropped and the older ones
    // kept, hence the count and the maximum of 3.
    PN::HistStopwatch watch(4, kNever, [&](const auto& s) { reports.push_back(s); });
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0})
        watch.Add(x);
    watch.Report();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].count, 3);
    EXPECT_EQ(reports[0].maximum, 3.0);
    // The ring is free again, and wraps.
    for (double x : {6.0, 7.0})
        watch.Add(x);
    watch.Report();
    watch.Report(); // nothing waiting: no report
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].count, 2);
    EXPECT_EQ(reports[1].minimum, 6.0);
}

TEST(Stopwatch, ReportThreadSummarisesEachPeriodWithSamples)
{
    std::mutex lock;
    std::condition_variable reported;
    std::vector<int> counts;
    {
        // Declared after the mutex, the condition variable and the counts, the watch is destroyed
        // before them, so its thread cannot call back into dead objects.
        PN::HistStopwatch watch(64, 0.01, [&](const auto& s) {
            std::lock_guard<std::mutex> guard(lock);
            counts.push_back(s.count);
            reported.notify_all();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // periods without samples
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_TRUE(counts.empty());
        }
        {
            // The scope adds its own duration as a sample when it ends; the Add below gives the
            // second.
            PN::HistStopwatch::Scope a(watch);
        }
        watch.Add(0.5);
        // Destroyed before the watch, this guard releases the mutex first. Otherwise the
        // destructor could wait for a thread that is itself waiting in the callback.
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers a report that arrived before the wait began.
        ASSERT_TRUE(reported.wait_for(guard, std::chrono::seconds(10), [&] { return !counts.empty(); }));
    } // the destructor stops and joins the report thread
    EXPECT_EQ(counts, (std::vector<int>{2}));
}

TEST(Stopwatch, DefaultReportIsPrintedOnTheMainThread)
{
    PNTest::TestMainLoopScope loop;
    PN::HistStopwatch watch(8, kNever);
    watch.Add(0.000002);
    testing::internal::CaptureStdout();
    watch.Report();
    EXPECT_TRUE(loop->HasQueuedPass()); // posted, not printed
    // The queued pass has to run while stdout is still captured.
    loop->Settle();
    const std::string out = testing::internal::GetCapturedStdout();
    // The 26 characters are two lines of 11 each and "lo99"; the sample of 0.000002 seconds shows
    // as 2.
    EXPECT_EQ(out.substr(0, 26), "count:   1\nmin:     2\nlo99") << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}
