/*
 * Checks thread classes, thread names, the big-stack thread and the semaphore against the real
 * Linux scheduler, the garbage collector and counted allocations. Tests that change a scheduler
 * setting do it on a short-lived thread, since an unprivileged thread may be unable to raise its
 * priority again and would pass the change on to later tests. What the system may refuse is
 * skipped or left out, so results depend in part on the privileges and nice value of the test run.
 * Log messages are read through LogCapture, which is set up before the code that logs.
 */
#include "Utils/BigStackThread.h"
#include "Utils/Logging.h"
#include "Support/CountingAllocator.h"
#include "Support/LogCapture.h"
#include "Utils/Semaphore.h"
#include "Utils/SystemError.h"
#include "Utils/Threads.h"

#include <gtest/gtest.h>

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <linux/capability.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using PN::BigStackThread;
using PN::MySemaphore;
using PN::NewThreadQOS;

using PNTest::LogCapture;

namespace {

// Runs `body` on a fresh thread, so that scheduler changes die with it.
void OnFreshThread(const std::function<void()>& body)
{
    // The immediate join lets the body capture the caller's locals by reference.
    std::thread(body).join();
}

int NiceOfCalling()
{
    // getpriority may return -1 as a genuine nice value, so errno is the only sign of an error and
    // has to start at zero.
    errno = 0;
    // Linux keeps the nice value per thread, hence the thread id where a process id would be
    // expected.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Drops CAP_SYS_NICE from the calling thread only (capabilities are per thread).
void DropNiceCapabilityOfThisThread()
{
    // Pid 0 means the calling thread. Version 3 of the interface passes capabilities as two 32-bit
    // words, hence the array of two below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // Picks the word, then the bit: CAP_SYS_NICE is 23, so this clears bit 23 of word 0. The sets
    // were read first, so the other capabilities are written back unchanged.
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

const NewThreadQOS kAll[] = {NewThreadQOS::UserInteractive, NewThreadQOS::UserInitiated, NewThreadQOS::Default,
                             NewThreadQOS::Utility, NewThreadQOS::Background};

} // namespace

TEST(Threads, ClassNamesAndTheirValues)
{
    struct Case {
        int value;
        const char* name;
    } cases[] = {{0, "user-interactive"}, {1, "user-initiated"}, {2, "default"}, {3, "utility"},
                 {4, "background"},       {7, "default"},        {-1, "default"}};
    for (const auto& c : cases) {
        const auto qos = static_cast<NewThreadQOS>(c.value);
        EXPECT_STREQ(PN::QOSName(qos), c.name) << c.value;
        std::ostringstream text;
        text << qos;
        EXPECT_EQ(text.str(), c.name);
        // Only the five real values survive the way back: 7 is named "default", which reads back
        // as 2.
        if (c.value >= 0 && c.value <= 4) {
            EXPECT_EQ(PN::QOSFromName(c.name), qos) << c.name;
        }
    }
}

TEST(Threads, UnknownClassNameIsLoggedAndThrows)
{
    // The exception's text leaves out the unknown name; the log message is where it appears.
    LogCapture log;
    try {
        PN::QOSFromName("fast");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QOSFromSCM, unknown qos");
    }
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "QOSFromSCM, unknown qos: fast"));
}

TEST(Threads, ClassReadsBackAsSetWhateverTheOrder)
{
    // Each sequence on one thread: lowering is always allowed, raising may be
    // refused (without CAP_SYS_NICE), and both must read back as set.
    const std::vector<std::vector<NewThreadQOS>> sequences = {
        {NewThreadQOS::UserInteractive},
        {NewThreadQOS::UserInitiated},
        {NewThreadQOS::Default},
        {NewThreadQOS::Utility, NewThreadQOS::Default, NewThreadQOS::UserInteractive},
        {NewThreadQOS::Background, NewThreadQOS::UserInitiated, NewThreadQOS::Utility, NewThreadQOS::Background},
        {static_cast<NewThreadQOS>(9)},
    };
    // A thread per sequence: a class lowered in one could otherwise hold down the start of the
    // next.
    for (const auto& sequence : sequences)
        OnFreshThread([&] {
            for (NewThreadQOS qos : sequence) {
                PN::SetCurrentThreadQOS(qos);
                const NewThreadQOS expected =
                    static_cast<int>(qos) == 9 ? NewThreadQOS::Default : qos; // out of range counts as default
                EXPECT_EQ(PN::CurrentThreadQOS(), expected) << PN::QOSName(qos);
                // Asking by thread id must agree with asking for the current thread, also after a
                // refused raise.
                EXPECT_EQ(PN::ThreadQOS(PN::CurrentThreadId()), expected);
            }
        });
}

TEST(Threads, RefusedRaiseLeavesThePriorityButKeepsTheClass)
{
    OnFreshThread([] {
        // Has to come before the first class change, or a privileged run would be allowed the
        // raise that this test wants refused.
        DropNiceCapabilityOfThisThread();
        // Started under nice above the utility class, even the first step is a raise.
        if (NiceOfCalling() > 5) {
            GTEST_SKIP() << "the tests run at nice " << NiceOfCalling();
        }
        PN::SetCurrentThreadQOS(NewThreadQOS::Utility);
        ASSERT_EQ(NiceOfCalling(), 5);
        PN::SetCurrentThreadQOS(NewThreadQOS::UserInteractive);
        if (NiceOfCalling() != 5) {
            GTEST_SKIP() << "this process may raise priorities (RLIMIT_NICE)";
        }
        // The nice value is still 5, which on its own reads as utility. The class asked for is
        // therefore remembered apart from the priority.
        EXPECT_EQ(PN::CurrentThreadQOS(), NewThreadQOS::UserInteractive);
        // A change by other means afterwards is read from the scheduler again.
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 9), 0);
        // Nice 9 no longer matches what the refused raise left behind, so the remembered class is
        // dropped and the nice value decides.
        EXPECT_EQ(PN::CurrentThreadQOS(), NewThreadQOS::Background);
    });
}

TEST(Threads, ClassSetByOtherMeansIsReadFromTheScheduler)
{
    // Id 0 in these calls means the calling thread. Each setting goes past SetCurrentThreadQOS, so
    // the class can come only from the scheduler's state.
    struct Case {
        const char* what;
        std::function<bool()> apply; // false: not permitted here
        NewThreadQOS expected;
    } cases[] = {
        {"nice 1", [] { return setpriority(PRIO_PROCESS, 0, 1) == 0; }, NewThreadQOS::Default},
        {"nice 5", [] { return setpriority(PRIO_PROCESS, 0, 5) == 0; }, NewThreadQOS::Utility},
        {"nice 12", [] { return setpriority(PRIO_PROCESS, 0, 12) == 0; }, NewThreadQOS::Background},
        {"nice -4", [] { return setpriority(PRIO_PROCESS, 0, -4) == 0; }, NewThreadQOS::UserInitiated},
        {"SCHED_IDLE",
         [] {
             // SCHED_IDLE accepts no priority but 0, which the zeroed struct supplies.
             sched_param p{};
             return sched_setscheduler(0, SCHED_IDLE, &p) == 0;
         },
         NewThreadQOS::Background},
        {"SCHED_FIFO",
         [] {
             sched_param p{};
             // Real-time policies need a priority of at least 1.
             p.sched_priority = 1;
             return sched_setscheduler(0, SCHED_FIFO, &p) == 0;
         },
         NewThreadQOS::UserInteractive},
    };
    for (const auto& c : cases)
        OnFreshThread([&] {
            if (!c.apply())
                return; // e.g. real-time policies need a privilege
            EXPECT_EQ(PN::CurrentThreadQOS(), c.expected) << c.what;
        });
}

TEST(Threads, EveryClassCanBeSetOnAnotherThread)
{
    for (NewThreadQOS qos : kAll) {
        // 0 stands for "not stored yet"; the loop below waits until the target has written its own
        // id.
        std::atomic<PN::ThreadId> id{0};
        std::atomic<bool> release{false};
        std::thread target([&] {
            id = PN::CurrentThreadId();
            // The target must stay alive while its class is set and read, as the id of a finished
            // thread refers to nothing.
            while (!release)
                std::this_thread::yield();
        });
        while (id == 0)
            std::this_thread::yield();
        PN::SetThreadQOS(id, qos);
        // EXPECT rather than ASSERT: returning here would destroy a std::thread that is still
        // joinable, which ends the program.
        EXPECT_EQ(PN::ThreadQOS(id), qos) << PN::QOSName(qos);
        release = true;
        target.join();
    }
}

TEST(Threads, NamesKeepTheirFirstFifteenBytesWithoutSplittingACharacter)
{
    // Linux keeps 16 bytes for a name, one of them the closing NUL. In "Zwölf Überprüfungen" the
    // second "ü" takes bytes 15 and 16, so the cut falls after byte 14.
    struct Case {
        const char* name;
        const char* kept;
    } cases[] = {
        {"short", "short"},
        {"", ""},
        {"EffectProcessor updater thread", "EffectProcessor"},
        {"MappedCacheCache::BGCachingThread()", "MappedCacheCach"},
        {"Zwölf Überprüfungen", "Zwölf Überpr"}, // "ü" would straddle byte 15
        {"日本語のスレッド名", "日本語のス"},     // five 3-byte characters fit exactly
    };
    for (const auto& c : cases) {
        // The computed name and the one read back from the thread are checked separately, so they
        // cannot drift apart.
        EXPECT_EQ(PN::ThreadNameAsKept(c.name), c.kept) << c.name;
        OnFreshThread([&] {
            PN::SetCurrentThreadName(c.name);
            EXPECT_EQ(PN::CurrentThreadName(), c.kept) << c.name;
        });
    }
}

TEST(Threads, ConfigureNewThreadLogsNamesAndSetsTheClass)
{
    LogCapture log;
    OnFreshThread([] {
        PN::ConfigureNewThread("EffectProcessor updater thread", NewThreadQOS::Utility);
        EXPECT_EQ(PN::CurrentThreadName(), "EffectProcessor");
        EXPECT_EQ(PN::CurrentThreadQOS(), NewThreadQOS::Utility);
    });
    // The log has the full name, although the thread itself keeps 15 bytes of it.
    EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, "New thread with QoS utility: EffectProcessor updater thread"));
}

TEST(BigStackThread, BodyRunsRegisteredWithTheCollectorOnAnEightMiBStack)
{
    // -1 is neither answer of the collector, so a body that did not run cannot pass for one that
    // did.
    std::atomic<int> registered{-1};
    std::atomic<size_t> stackSize{0};
    BigStackThread thread([&] {
        registered = GC_thread_is_registered();
        pthread_attr_t attributes;
        // Reads the attributes of the running thread, so the size is the one really in force. The
        // attribute object has to be destroyed after use.
        pthread_getattr_np(pthread_self(), &attributes);
        size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stackSize = size;
    });
    EXPECT_TRUE(thread.Joinable());
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_EQ(registered, 1);
    // At least, not exactly: the system may provide more than was asked for.
    EXPECT_GE(stackSize, BigStackThread::kDefaultStackSize);
}

TEST(BigStackThread, RegistrationIsUndoneWhenTheBodyThrows)
{
    BigStackThread([] {}).Join(); // starts the collector, as the interpreter's boot would
    // A plain std::thread is unknown to the collector at first, so registration must come from
    // RunRegisteredWithCollector and be gone again after the exception.
    std::thread([] {
        int during = -1;
        EXPECT_THROW(PN::RunRegisteredWithCollector([&] {
            during = GC_thread_is_registered();
            throw std::runtime_error("body failed");
        }),
                     std::runtime_error);
        EXPECT_EQ(during, 1);
        EXPECT_EQ(GC_thread_is_registered(), 0);
    }).join();
}

TEST(BigStackThread, ExceptionsLeavingTheBodyAreLoggedNotFatal)
{
    LogCapture log;
    // An exception that leaves the body of a plain std::thread ends the program; here Join must
    // simply return.
    BigStackThread([] { throw std::runtime_error("body failed"); }).Join();
    // Calling an empty boost::function throws bad_function_call, so this takes the same path as a
    // body that throws.
    BigStackThread(boost::function<void()>()).Join();
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "(std::runtime_error) body failed"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "bad_function_call"));
}

TEST(BigStackThread, JoiningItselfIsAResourceDeadlock)
{
    // Declared outside the body, because the thread joins itself through this pointer.
    std::unique_ptr<BigStackThread> thread;
    std::atomic<bool> started{false};
    std::error_code code;
    thread = std::make_unique<BigStackThread>([&] {
        // The thread can start before make_unique's result is assigned. Waiting for the flag,
        // which is set after the assignment, keeps the body from using a null pointer.
        while (!started)
            std::this_thread::yield();
        try {
            thread->Join();
        } catch (const std::system_error& e) {
            code = e.code();
        }
    });
    started = true;
    thread->Join();
    // The body wrote code before it ended, and the outer Join has returned, so reading it here is
    // no race.
    EXPECT_EQ(code, std::errc::resource_deadlock_would_occur);
}

// An audio thread posts.
TEST(MySemaphore, PostAllocatesNothingAndTakesNoLock)
{
#ifndef PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns malloc and pthread_mutex_lock";
#else
    MySemaphore semaphore(0);
    long allocations, locks;
    {
        // The semaphore is built before counting starts and the counts are checked after it ends,
        // so the 100 posts are all that is measured.
        PNTest::CountAllocations count;
        for (int i = 0; i < 100; ++i)
            semaphore.Post();
        allocations = count.Allocations();
        locks = count.Locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(semaphore.Count(), 100);
#endif
}

TEST(MySemaphore, WaitAndDrainTakesEveryPostMadeSoFar)
{
    MySemaphore semaphore(0);
    for (int i = 0; i < 3; ++i)
        semaphore.Post();
    EXPECT_EQ(semaphore.Count(), 3);
    // One call takes all three posts, where Wait would take one and leave two.
    semaphore.WaitAndDrain();
    EXPECT_EQ(semaphore.Count(), 0);
    EXPECT_FALSE(semaphore.TryWait());

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        semaphore.Wait();
        woke = true;
    });
    // The order of Post and Wait does not matter: a post made first stays in the count until the
    // waiter takes it.
    semaphore.Post();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(semaphore.Count(), 0);
}

TEST(MySemaphore, InitialCountAndErrors)
{
    MySemaphore five(5);
    EXPECT_EQ(five.Count(), 5);
    EXPECT_TRUE(five.TryWait());
    EXPECT_EQ(five.Count(), 4);
    EXPECT_THROW(MySemaphore(-1), PN::WindowsError);
    MySemaphore full(MySemaphore::kMaxCount);
    try {
        // At the maximum a further post must throw and not wrap the count round; the error code
        // tells this failure from others.
        full.Post();
        FAIL() << "no exception";
    } catch (const PN::WindowsError& e) {
        EXPECT_EQ(e.Code(), EOVERFLOW);
    }
}
