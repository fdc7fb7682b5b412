#pragma once
// Small helpers shared by the diagnostics and per-user folder tests: scratch
// folders, files, outside tools run with argument vectors, and waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace PNDiag {

// A fresh folder under `parent` (the temporary folder by default), removed
// with everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& parent = "")
    {
        std::string base = parent;
        if (base.empty()) {
            const char* tmp = getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = base + "/pn-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed in " + base);
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Starts a program with an argument vector (found on PATH); stdout and stderr
// go to `outputFile` when one is given. Returns the child's pid.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outputFile = "")
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!outputFile.empty()) {
            FILE* out = freopen(outputFile.c_str(), "w", stdout);
            if (out)
                dup2(fileno(stdout), STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs a program to its end; returns its exit code (-1 when it did not exit).
inline int Run(const std::vector<std::string>& args, const std::string& outputFile = "")
{
    pid_t pid = Spawn(args, outputFile);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// Sets a file's modification time, the way a person would: `touch -d @<seconds>`.
inline void SetModificationTime(const std::string& path, time_t seconds)
{
    ASSERT_EQ(Run({"touch", "-d", "@" + std::to_string(seconds), path}), 0) << path;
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

} // namespace PNDiag
