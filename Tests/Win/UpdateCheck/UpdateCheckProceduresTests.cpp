// The scripts' update-check procedures: the time since the last check, the
// interval that turns automatic checks on and off (and is kept when they are
// off), and the feed-address placeholders.

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Platform/UpdateCheck/support/SignedFeed.h"
#include "Support/Diagnostics.h"
#include "Support/LogCapture.h"
#include "Support/SchemeEval.h"
#include "Support/TestMainLoop.h"
#include "Win/UpdateChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Every test starts a fresh checker against a scratch data folder and a feed of its own, so a time
// or interval stored by one test is not there for the next.
class UpdateCheckProcedures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are in place before the checker starts, so what it reads from the
        // environment while starting already points at this test's folder and feed.
        setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        setenv("PELTRANE_UPDATE_FEED", feed_.FeedURL().c_str(), 1);
        PN::InitUpdateChecker();
    }
    void TearDown() override
    {
        // The checker goes first, and settling the loop then runs what is still queued while the
        // fixture's members exist.
        PN::UpdateCheck::Cleanup();
        loop_->Settle();
    }
    static std::string Eval(const std::string& code)
    {
        return PNTest::EvalWithPrimitives(code, &PN::RegisterUpdateCheckSchemeProcedures);
    }

    PNTest::TestMainLoopScope loop_;
    PNTest::ScratchFolder home_;
    PNTest::SignedFeed feed_;
};

TEST_F(UpdateCheckProcedures, TimeSinceTheLastCheckIsMinusOneUntilACheckThenGrows)
{
    EXPECT_EQ(Eval("(time-since-update-check)"), "-1.0");
    EXPECT_EQ(Eval("(can-check-for-update)"), "#t");
    Eval("(check-for-update)");
    // The check ends some time after the script call returns; the last check's time stays negative
    // until then, so the loop is run until it is not.
    ASSERT_TRUE(loop_->RunUntil([] { return PN::UpdateCheck::LastCheckTime() >= 0; }));
    const double first = std::stod(Eval("(time-since-update-check)"));
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 5);
    // Counted in whole seconds: it grows once the next second has begun.
    EXPECT_TRUE(PNTest::WaitFor([&] { return std::stod(Eval("(time-since-update-check)")) > first; }));
}

TEST_F(UpdateCheckProcedures, TheIntervalTurnsAutomaticChecksOnAndOffAndIsKeptWhileOff)
{
    EXPECT_EQ(Eval("(update-check-interval)"), "0") << "off until the scripts set an interval";
    struct Case {
        const char* set;
        const char* reads;
    } cases[] = {{"86400", "86400"}, {"0", "0"}, {"3600", "3600"}, {"-5", "0"}};
    // The rows build on each other. Reading gives 0 while checks are off, after 0 as after -5, so
    // the last interval above zero is 3600, and that is the one looked for after the restart.
    for (const Case& c : cases)
        EXPECT_EQ(Eval(std::string("(set-update-check-interval ") + c.set + ") (update-check-interval)"), c.reads)
            << c.set;
    PN::UpdateCheck::Cleanup();
    PN::InitUpdateChecker();
    // The two reads differ on purpose: the scripts see 0 because checks are still off, while the
    // checker itself returns the 3600 it kept.
    EXPECT_EQ(Eval("(update-check-interval)"), "0");
    EXPECT_EQ(PN::UpdateCheck::CheckInterval(), 3600) << "the stored interval outlives a restart";
}

TEST_F(UpdateCheckProcedures, TheFeedAddressProceduresArePlaceholders)
{
    PNTest::LogCapture log;
    EXPECT_EQ(Eval("(string-length (update-check-feed-url))"), "0");
    Eval("(set-update-check-feed-url \"http://127.0.0.1:1/elsewhere\")");
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "placeholder SCM update_check_feed_url()"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "placeholder void set_update_check_feed_url(const char *)"));
}

} // namespace
