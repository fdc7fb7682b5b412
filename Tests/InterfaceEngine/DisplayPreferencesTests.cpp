// The display's switches: defaults, observers in order, one registration per
// handle.

#include "InterfaceEngine/Preferences.h"
#include "InterfaceEngine/support/ViewModelTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the struct's bytes so that all the flags can be compared at once, in the order they are
// declared. The size check stops the build when a flag is added, until the count and the expected
// list are brought into line.
std::vector<bool> Flags(const PN::OpenGLPrefs& prefs)
{
    static_assert(sizeof(PN::OpenGLPrefs) == 11, "eleven one-byte flags");
    bool each[11];
    std::memcpy(each, &prefs, sizeof each);
    return std::vector<bool>(each, each + 11);
}

// The store is one instance shared by the whole process, so this holds in any test order only
// because tests that change it put the defaults back.
TEST(DisplayPreferences, Defaults)
{
    EXPECT_EQ(Flags(PN::Preferences::Instance().GetOpenGLPrefs()),
              (std::vector<bool>{false, true, true, false, true, true, true, true, false, true, false}));
    EXPECT_EQ(Flags(PN::OpenGLPrefs()), Flags(PN::Preferences::Instance().GetOpenGLPrefs()));
}

TEST(DisplayPreferences, ObserversHearEveryChangeOldestFirst)
{
    std::vector<std::string> heard;
    PN::OpenGLObserverConnection first([&](const PN::OpenGLPrefs& p) { heard.push_back(p.showFPS ? "1 on" : "1 off"); });
    PN::OpenGLObserverConnection second([&](const PN::OpenGLPrefs& p) { heard.push_back(p.showFPS ? "2 on" : "2 off"); });
    PN::OpenGLPrefs prefs;
    prefs.showFPS = true;
    PN::Preferences::Instance().SetOpenGLPrefs(prefs);
    EXPECT_TRUE(PN::Preferences::Instance().GetOpenGLPrefs().showFPS);
    EXPECT_EQ(heard, (std::vector<std::string>{"1 on", "2 on"}));
    // Both observers are still connected and hear this reset too, after the list has been
    // compared.
    PN::Preferences::Instance().SetOpenGLPrefs(PN::OpenGLPrefs());
}

TEST(DisplayPreferences, ConnectTwiceLeavesOneRegistration)
{
    int oldCalls = 0, newCalls = 0;
    PN::OpenGLObserverConnection connection;
    // Id 0 means not connected; real ids start at 1 and grow, so a second Connect gets a larger
    // one.
    EXPECT_EQ(connection.Id(), 0);
    connection.Connect([&](const PN::OpenGLPrefs&) { ++oldCalls; });
    const int firstId = connection.Id();
    EXPECT_GE(firstId, 1);
    connection.Connect([&](const PN::OpenGLPrefs&) { ++newCalls; });
    EXPECT_GT(connection.Id(), firstId);
    // Observers are called even though these are the default values again.
    PN::Preferences::Instance().SetOpenGLPrefs(PN::OpenGLPrefs());
    EXPECT_EQ(oldCalls, 0);
    EXPECT_EQ(newCalls, 1);

    PN::Testing::AssertionLog log;
    // Removing an id that is no longer registered trips an assertion, which the log catches; that
    // shows the second Connect dropped the first registration.
    PN::Preferences::Instance().RemoveOpenGLObserver(firstId);
    ASSERT_EQ(log.Count(), 1) << "the first registration is gone";
    EXPECT_EQ(log.Expressions()[0], "it!=openGLObservers_.end()");
}

TEST(DisplayPreferences, DisconnectedHandlesReportNothing)
{
    // Declared outside the block, so it also records what the handles' destructors would report.
    PN::Testing::AssertionLog log;
    {
        PN::OpenGLObserverConnection idle;
        PN::OpenGLObserverConnection used([](const PN::OpenGLPrefs&) {});
        used.Disconnect();
        used.Disconnect();
    }
    EXPECT_EQ(log.Count(), 0);
}

TEST(DisplayPreferences, StoreIsAPrefsEngine)
{
    int calls = 0;
    // Counts just the calls with debugColors on, which shows that the value set through the base
    // class reached the observer.
    PN::OpenGLObserverConnection connection([&](const PN::OpenGLPrefs& p) { calls += p.debugColors ? 1 : 0; });
    PN::PrefsEngine& engine = PN::Preferences::Instance();
    PN::OpenGLPrefs prefs;
    prefs.debugColors = true;
    engine.SetOpenGLPrefs(prefs);
    EXPECT_EQ(calls, 1);
    engine.SetOpenGLPrefs(PN::OpenGLPrefs());
}

} // namespace
