// "set-win-thread-qos" on thread ids: a thread of this process gets the nice
// value of its class, as /proc reads it back; a thread of another process of
// the same user is refused and keeps its priority; an unknown class is
// refused with the conversion's message.

#include "Bindings/programs/ProgramHarness.h"
#include "Corvel/support/CorvelHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace PNTest {
namespace {

// The nice value (field 19) of /proc/<process>/task/<thread>/stat; the name
// field before it may hold spaces, so fields are counted after its ')'.
int NiceOf(pid_t process, pid_t thread)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("unreadable stat of thread " + std::to_string(thread));
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i)
        fields >> field;
    return std::stoi(field);
}

// A thread of this process that waits until the test lets it go.
class Worker {
public:
    Worker()
        : thread_([this] {
              id_ = gettid();
              std::unique_lock<std::mutex> lock(mutex_);
              started_.notify_all();
              released_.wait(lock, [this] { return leave_; });
          })
    {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [this] { return id_.load() != 0; });
    }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leave_ = true;
        }
        released_.notify_all();
        thread_.join();
    }
    pid_t Id() const { return id_; }

private:
    std::mutex mutex_;
    std::condition_variable started_, released_;
    bool leave_ = false; // guarded by mutex_
    std::atomic<pid_t> id_{0};
    std::thread thread_;
};

// A child process (its main thread's id is its process id), ended with the test.
class Child {
public:
    Child()
    {
        char sleepName[] = "sleep";
        char seconds[] = "600";
        char* arguments[] = {sleepName, seconds, nullptr};
        if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, arguments, environ) != 0)
            throw std::runtime_error("cannot start sleep");
    }
    ~Child()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t Id() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// What the call raised: "(key message)", or "ok".
std::string SetQOS(const std::string& thread, const std::string& qos)
{
    return PN::CorvelTest::Eval("(catch #t (lambda () (set-win-thread-qos " + thread + " '" + qos +
                                ") 'ok) (lambda (key name message . rest) (list key message)))");
}

enum class Target { Worker, Child };

struct Case {
    const char* what;
    Target target;
    const char* qos;
    const char* outcome;
    int nice; // expected afterwards; kUnchanged keeps what it was
};
constexpr int kUnchanged = 1000;

const Case kCases[] = {
    {"a worker lowered to utility", Target::Worker, "utility", "ok", 5},
    {"a worker lowered to background", Target::Worker, "background", "ok", 10},
    {"a worker with an unknown class", Target::Worker, "sideways", "(pn-error \"QOSFromSCM, unknown qos\")",
     kUnchanged},
    {"a child process's thread", Target::Child, "background", "(pn-error", kUnchanged},
};

TEST(ThreadQOS, OnlyThreadsOfThisProcessChangeAndUnknownClassesAreRefused)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Worker worker;
        Child child;
        const pid_t process = c.target == Target::Worker ? getpid() : child.Id();
        const pid_t thread = c.target == Target::Worker ? worker.Id() : child.Id();
        const int before = NiceOf(process, thread);
        const std::string outcome = SetQOS(std::to_string(thread), c.qos);
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
        EXPECT_EQ(NiceOf(process, thread), c.nice == kUnchanged ? before : c.nice);
    }
}

TEST(ThreadQOS, IdsThatNameNoThreadOfThisProcessAreRefused)
{
    for (const char* id : {"0", "4294967296", "18446744073709551615", "(expt 2 31)"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SetQOS(id, "utility").rfind("(pn-error", 0), 0u);
    }
}

} // namespace
} // namespace PNTest

int main(int argc, char** argv)
{
    PNTest::RunInProgram(argc, argv);
}
