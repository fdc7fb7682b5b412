#include "Utils/Threads.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

#include "Utils/Logging.h"
#include "Utils/SystemError.h"

namespace PN {

namespace {

const char* const kQOSNames[] = {"user-interactive", "user-initiated", "default", "utility", "background"};
const int kQOSNice[] = {-10, -5, 0, 5, 10};

int QOSIndex(NewThreadQOS qos)
{
    const int value = static_cast<int>(qos);
    return value >= 0 && value <= 4 ? value : static_cast<int>(NewThreadQOS::Default);
}

struct SchedulerState {
    int policy;
    int nice;
    bool operator==(const SchedulerState&) const = default;
};

// Reads a thread's policy and nice value; throws WindowsError when the thread
// cannot be read.
SchedulerState ReadScheduler(ThreadId thread)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (nice == -1 && errno != 0)
        throw WindowsError("getpriority");
    const int policy = sched_getscheduler(thread);
    if (policy == -1)
        throw WindowsError("sched_getscheduler");
    return {policy & ~SCHED_RESET_ON_FORK, nice};
}

NewThreadQOS QOSOfScheduler(const SchedulerState& state)
{
    if (state.policy == SCHED_FIFO || state.policy == SCHED_RR)
        return NewThreadQOS::UserInteractive;
    if (state.policy == SCHED_IDLE)
        return NewThreadQOS::Background;
    if (state.nice <= -8)
        return NewThreadQOS::UserInteractive;
    if (state.nice <= -3)
        return NewThreadQOS::UserInitiated;
    if (state.nice <= 2)
        return NewThreadQOS::Default;
    if (state.nice <= 7)
        return NewThreadQOS::Utility;
    return NewThreadQOS::Background;
}

// What was asked of each thread and what the scheduler showed afterwards.
struct Requested {
    NewThreadQOS qos;
    SchedulerState left;
};

std::mutex& RequestsMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<ThreadId, Requested>& Requests()
{
    static auto* requests = new std::map<ThreadId, Requested>;
    return *requests;
}

// Forgets the calling thread's request when it ends, so that a thread that
// later gets the same id does not inherit it.
struct ForgetRequestAtExit {
    ThreadId id = 0;
    ~ForgetRequestAtExit()
    {
        if (!id)
            return;
        std::lock_guard<std::mutex> lock(RequestsMutex());
        Requests().erase(id);
    }
};
thread_local ForgetRequestAtExit tlsForget;

} // namespace

const char* QOSName(NewThreadQOS qos)
{
    return kQOSNames[QOSIndex(qos)];
}

std::ostream& operator<<(std::ostream& out, NewThreadQOS qos)
{
    return out << QOSName(qos);
}

NewThreadQOS QOSFromName(std::string_view name)
{
    for (int i = 0; i < 5; ++i)
        if (name == kQOSNames[i])
            return static_cast<NewThreadQOS>(i);
    PN_LOG_ERROR << "QOSFromSCM, unknown qos: " << name;
    throw std::runtime_error("QOSFromSCM, unknown qos");
}

void ConfigureNewThread(const char* name, NewThreadQOS qos)
{
    PN_LOG_VERBOSE << "New thread with QoS " << qos << ": " << (name ? name : "");
    SetCurrentThreadName(name);
    SetCurrentThreadQOS(qos);
}

std::string ThreadNameAsKept(std::string_view name)
{
    if (name.size() <= kMaxThreadNameBytes)
        return std::string(name);
    std::size_t end = kMaxThreadNameBytes;
    // Step back over continuation bytes so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

void SetCurrentThreadName(const char* name)
{
    const std::string kept = ThreadNameAsKept(name ? name : "");
    pthread_setname_np(pthread_self(), kept.c_str());
}

std::string CurrentThreadName()
{
    char name[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

ThreadId CurrentThreadId()
{
    return gettid();
}

void SetCurrentThreadQOS(NewThreadQOS qos)
{
    tlsForget.id = CurrentThreadId();
    SetThreadQOS(tlsForget.id, qos);
}

void SetThreadQOS(ThreadId thread, NewThreadQOS qos)
{
    const int index = QOSIndex(qos);
    const id_t who = static_cast<id_t>(thread);
    sched_param parameters{};
    if (index == static_cast<int>(NewThreadQOS::Background)) {
        // The nice value counts too should the thread leave SCHED_IDLE later.
        setpriority(PRIO_PROCESS, who, kQOSNice[index]);
        sched_setscheduler(thread, SCHED_IDLE, &parameters);
    } else {
        const int policy = sched_getscheduler(thread);
        if (policy != -1 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
            sched_setscheduler(thread, SCHED_OTHER, &parameters); // may be refused
        setpriority(PRIO_PROCESS, who, kQOSNice[index]);          // may be refused
    }
    // Results are not checked: a refusal shows in what the scheduler reads back.
    try {
        const SchedulerState left = ReadScheduler(thread);
        std::lock_guard<std::mutex> lock(RequestsMutex());
        Requests()[thread] = {static_cast<NewThreadQOS>(index), left};
    } catch (const WindowsError&) {
        // The thread has gone; nothing to remember.
    }
}

NewThreadQOS CurrentThreadQOS()
{
    return ThreadQOS(CurrentThreadId());
}

NewThreadQOS ThreadQOS(ThreadId thread)
{
    const SchedulerState now = ReadScheduler(thread);
    {
        std::lock_guard<std::mutex> lock(RequestsMutex());
        auto it = Requests().find(thread);
        if (it != Requests().end() && it->second.left == now)
            return it->second.qos;
    }
    return QOSOfScheduler(now);
}

} // namespace PN
