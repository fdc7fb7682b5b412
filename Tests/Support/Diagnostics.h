#pragma once
// Small helpers of the diagnostics and per-user folder tests: forked
// children, file times, waiting, captured standard output, environment.

#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace PNTest {

// Runs `body` in a forked copy of this process and returns its exit code (128
// + the signal number when a signal ended it). The child ends with exit(0)
// after the body unless the body ends it first.
inline int RunInChild(const std::function<void()>& body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when the running test is the only one this process runs, as ctest
// runs each case of the suites that test what a process does once (their
// CASE_PROCESSES: the logger's widths, the crash-state page), and as a test
// needs that forks a child which starts threads. In a run of
// more, the test is run again alone in a new process of this program, its
// output going to ours, and fails here if it failed there; the caller then
// returns: `if (!PNTest::InProcessOfItsOwn()) return;`.
inline bool InProcessOfItsOwn()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1)
        return true;
    const testing::TestInfo& test = *unit.current_test_info();
    std::vector<std::string> arguments = {"/proc/self/exe",
                                          std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name(),
                                          "--gtest_repeat=1", "--gtest_brief=1"};
    if (GTEST_FLAG_GET(also_run_disabled_tests))
        arguments.push_back("--gtest_also_run_disabled_tests");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The run's report file is this process's to write.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("GTEST_OUTPUT=", 0) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
        ADD_FAILURE() << "could not run " << arguments[1] << " in a process of its own";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << test.test_suite_name() << "." << test.name() << " failed in a process of its own (its output above)";
    return false;
}

// Sets a file's modification time, the way a person would: `touch -d @<seconds>`.
inline void SetModificationTime(const std::string& path, time_t seconds)
{
    ASSERT_EQ(MakeFixture({"touch", "-d", "@" + std::to_string(seconds), path}), "");
}

// Polls `done` every 10 ms until it holds or `seconds` pass.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects what std::cout receives while it lives.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string Text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace PNTest
