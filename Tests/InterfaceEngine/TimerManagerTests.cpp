// Periodic callbacks on one tick: the tick switch, callbacks that stop or
// start timers during a pass, ids, and handles.

#include "InterfaceEngine/TimerManager.h"
#include "InterfaceEngine/support/ViewModelTesting.h"

#include <gtest/gtest.h>

#include <boost/function/function_base.hpp>

#include <string>
#include <vector>

namespace {

// Checks a manager that runs registered callbacks on a shared tick and asks its owner to turn that
// tick on or off. Manager records each such request in a list, so a test can compare the full
// history of switches and not just the last state. FireTimers is called by hand to play one tick,
// which makes passes repeatable without real time. Tests remove what they registered before the
// manager goes away, because destroying it with entries left is reported as an assertion. The last
// tests cover the Timer handle, which registers on Start and removes itself on Stop or
// destruction.
struct Manager {
    // Declared before the manager so that it is destroyed after it: a manager that still has
    // entries calls the switch from its destructor.
    std::vector<bool> switched;
    PN::TimerManager timers{[this](bool on) { switched.push_back(on); }};
};

// The switch is called when the number of entries goes from 0 to 1 and from 1 to 0, and not in
// between.
TEST(TimerManager, TickRunsExactlyWhileSomethingIsRegistered)
{
    Manager m;
    EXPECT_TRUE(m.switched.empty()) << "construction switches nothing";
    const int a = m.timers.AddTimer([] {});
    EXPECT_EQ(m.switched, std::vector<bool>{true});
    const int b = m.timers.AddTimer([] {});
    EXPECT_EQ(m.switched, std::vector<bool>{true}) << "second registration";
    m.timers.RemoveTimer(a);
    EXPECT_EQ(m.switched, std::vector<bool>{true}) << "one of two removed";
    m.timers.RemoveTimer(b);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(m.switched, (std::vector<bool>{true, false}));
}

// The ids are compared as a run of a, a + 1 and a + 2 across two managers, so no other timer may
// be registered between these calls. The removed id a does not come back.
TEST(TimerManager, IdsStartAboveZeroAndAreNeverReused)
{
    Manager m, other;
    const int a = m.timers.AddTimer([] {});
    EXPECT_GE(a, 1);
    m.timers.RemoveTimer(a);
    const int b = other.timers.AddTimer([] {});
    const int c = m.timers.AddTimer([] {});
    EXPECT_EQ(b, a + 1) << "one counter for every manager";
    EXPECT_EQ(c, a + 2);
    m.timers.RemoveTimer(c);
    other.timers.RemoveTimer(b);
}

TEST(TimerManager, UnknownIdIsReportedAndChangesNothing)
{
    Manager m;
    std::vector<int> calls;
    const int a = m.timers.AddTimer([&] { calls.push_back(1); });
    // Created after the registration, so it holds just what the bad removal reports.
    PN::Testing::AssertionLog log;
    m.timers.RemoveTimer(a + 1000);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Expressions()[0], "it!=timers_.end()");
    EXPECT_EQ(m.switched, std::vector<bool>{true});
    m.timers.FireTimers();
    EXPECT_EQ(calls, std::vector<int>{1}) << "still registered";
    // Needed because the destructor would otherwise report the remaining entry.
    m.timers.RemoveTimer(a);
}

// The first callback changes the set of timers while FireTimers is walking through it. A timer
// removed before its turn is skipped in the same pass, and one added during a pass waits for the
// next.
TEST(TimerManager, CallbacksThatStopOrStartTimersDuringAPass)
{
    struct Case {
        const char* name;
        // What the first callback does to the manager in the first pass (the
        // second callback is id `second`).
        void (*act)(Manager&, int self, int second, std::vector<std::string>& calls);
        std::vector<std::string> firstPass, secondPass;
        std::vector<bool> switched;
    };
    const Case cases[] = {
        {"stops itself", [](Manager& m, int self, int, std::vector<std::string>&) { m.timers.RemoveTimer(self); },
         {"first", "second"}, {"second"}, {true}},
        {"stops the next", [](Manager& m, int, int second, std::vector<std::string>&) { m.timers.RemoveTimer(second); },
         {"first"}, {"first"}, {true}},
        {"starts another",
         [](Manager& m, int, int, std::vector<std::string>& calls) {
             m.timers.AddTimer([&calls] { calls.push_back("new"); });
         },
         {"first", "second"}, {"first", "second", "new"}, {true}},
    };
    for (const Case& c : cases) {
        Manager m;
        std::vector<std::string> calls;
        // The callbacks capture these by reference, since both ids are known only after the
        // callbacks have been handed over. The pass number limits the action to the first pass;
        // without it the second pass would remove or add timers again.
        int self = 0, second = 0, pass = 1;
        self = m.timers.AddTimer([&] {
            calls.push_back("first");
            if (pass == 1)
                c.act(m, self, second, calls);
        });
        second = m.timers.AddTimer([&] { calls.push_back("second"); });
        m.timers.FireTimers();
        EXPECT_EQ(calls, c.firstPass) << c.name;
        calls.clear();
        pass = 2;
        m.timers.FireTimers();
        EXPECT_EQ(calls, c.secondPass) << c.name;
        EXPECT_EQ(m.switched, c.switched) << c.name;
        PN::Testing::AssertionLog quiet; // the case may have removed some already
        m.timers.RemoveTimer(self);
        m.timers.RemoveTimer(second);
        // Ids are handed out in sequence, so a timer started during the first pass has the id
        // second + 1. Ids that do not exist end up in the quiet log.
        for (int id = second + 1; id < second + 3; ++id)
            m.timers.RemoveTimer(id);
    }
}

// The copy is taken inside the callback, right after the removal, which shows that the tick goes
// off at once and not at the end of the pass.
TEST(TimerManager, OnlyTimerStoppingItselfSwitchesTheTickOffDuringThePass)
{
    Manager m;
    int self = 0;
    std::vector<bool> seenInPass;
    self = m.timers.AddTimer([&] {
        m.timers.RemoveTimer(self);
        seenInPass = m.switched;
    });
    m.timers.FireTimers();
    EXPECT_EQ(seenInPass, (std::vector<bool>{true, false}));
}

// The manager accepts an empty callback and the error appears on firing. The entry survives the
// exception, so it still has to be removed.
TEST(TimerManager, EmptyCallbackThrowsWhenFired)
{
    Manager m;
    const int id = m.timers.AddTimer(PN::TimerManager::Callback());
    EXPECT_THROW(m.timers.FireTimers(), boost::bad_function_call);
    m.timers.RemoveTimer(id);
}

// The inner scope destroys the manager while the list and the log still exist. Two leftover
// entries give one report that carries their number, and the tick is switched off all the same.
TEST(TimerManager, DestroyingWithEntriesReportsAndSwitchesOff)
{
    std::vector<bool> switched;
    PN::Testing::AssertionLog log;
    {
        PN::TimerManager timers([&](bool on) { switched.push_back(on); });
        timers.AddTimer([] {});
        timers.AddTimer([] {});
    }
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Expressions()[0], "timers_.empty()");
    EXPECT_EQ(log.Values()[0], "timers_.size()=2");
    EXPECT_EQ(switched, (std::vector<bool>{true, false}));
}

// The handle shows 0 as its id while it is not registered. At the end the running timer is
// destroyed before the manager, being declared later, and so leaves no entry behind.
TEST(TimerManagerTimer, StartStopAndCallbacks)
{
    Manager m;
    int calls = 0;
    PN::TimerManager::Timer empty(&m.timers);
    empty.Start();
    EXPECT_EQ(empty.Id(), 0) << "an empty callback is never registered";
    EXPECT_TRUE(m.switched.empty());

    PN::TimerManager::Timer timer(&m.timers, [&] { ++calls; });
    timer.Start();
    const int first = timer.Id();
    EXPECT_GT(first, 0);
    timer.Start();
    EXPECT_EQ(timer.Id(), first) << "starting a running timer does nothing";
    // The new callback takes effect at the next Start: the first pass adds 1, and the pass after
    // the restart adds 100, which gives 101.
    timer.SetCallback([&] { calls += 100; });
    m.timers.FireTimers();
    EXPECT_EQ(calls, 1) << "a running timer keeps the callback it was registered with";
    timer.Stop();
    timer.Stop();
    EXPECT_EQ(timer.Id(), 0);
    timer.Start();
    EXPECT_GT(timer.Id(), first) << "a new, larger id";
    m.timers.FireTimers();
    EXPECT_EQ(calls, 101);
    EXPECT_EQ(m.switched, (std::vector<bool>{true, false, true}));
}

// Start switches the tick on, and leaving the scope without a Stop must switch it off again.
TEST(TimerManagerTimer, DestructionStops)
{
    Manager m;
    {
        PN::TimerManager::Timer timer(&m.timers, [] {});
        timer.Start();
    }
    EXPECT_EQ(m.switched, (std::vector<bool>{true, false}));
}

} // namespace
