#pragma once
// Thread classes and names. Every named worker starts its body with
//
//   PN::ConfigureNewThread("EffectProcessor updater thread", NewThreadQOS::Utility);
//
// which logs the start, names the thread and sets its class.
//
// Classes map onto the scheduler: user-interactive nice -10, user-initiated -5,
// default 0, utility 5, background SCHED_IDLE. Raising a thread's priority needs
// a privilege (CAP_SYS_NICE or RLIMIT_NICE) that ordinary users lack, and a
// thread can never take back a nice value it gave up; when the scheduler refuses,
// the class asked for is still what the thread reads back, unless its priority is
// later changed by other means.

#include <iosfwd>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace PN {

// Values 0 to 4 as the scripts number them; any other value counts as default.
enum class NewThreadQOS : int {
    UserInteractive = 0,
    UserInitiated = 1,
    Default = 2,
    Utility = 3,
    Background = 4,
};

// "user-interactive", "user-initiated", "default", "utility", "background";
// "default" for a value outside 0 to 4.
const char* QOSName(NewThreadQOS qos);
std::ostream& operator<<(std::ostream& out, NewThreadQOS qos);

// The class of that name (the scripts' symbol names). An unknown name is logged
// as an Error and throws std::runtime_error "QOSFromSCM, unknown qos".
NewThreadQOS QOSFromName(std::string_view name);

// Logs "New thread with QoS <class>: <name>" (Verbose), names the calling thread
// and sets its class.
void ConfigureNewThread(const char* name, NewThreadQOS qos);

// The kernel keeps 15 bytes of a thread's name; the name is cut at the last
// whole UTF-8 character that fits.
constexpr std::size_t kMaxThreadNameBytes = 15;
std::string ThreadNameAsKept(std::string_view name);
void SetCurrentThreadName(const char* name);
std::string CurrentThreadName();

// The kernel's id of a thread (what setpriority takes).
using ThreadId = pid_t;
ThreadId CurrentThreadId();

// Never fail visibly: a refused change leaves the priority as it was and keeps
// the requested class for reading back.
void SetCurrentThreadQOS(NewThreadQOS qos);
void SetThreadQOS(ThreadId thread, NewThreadQOS qos);

// The class of the calling thread (or of the given one): the class last set
// through these functions while the scheduler still shows what that setting
// left; otherwise mapped from the scheduler (real-time policies: user-interactive,
// SCHED_IDLE: background, nice <= -8, -7..-3, -2..2, 3..7, >= 8 in class order).
// A failed read throws WindowsError "getpriority".
NewThreadQOS CurrentThreadQOS();
NewThreadQOS ThreadQOS(ThreadId thread);

} // namespace PN
