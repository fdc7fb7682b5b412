/*
 * Runs the crash reporter on a scratch database and checks what logging, assertions, script
 * context, tags and messages leave in it. The fixture opens the client before a test and closes it
 * afterwards; in between, a test acts through the PN functions and reads the result back through
 * the CR accessors. The log sink and the assertion handler are process-wide, so they have to be
 * reset between tests. A last test uses no fixture, to show what happens when no client was
 * started.
 */
#include "Platform/CrashReport/CrashReport.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/SentryUtils.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

namespace CR = PN::CrashReport;

namespace {

class CrashReportContext : public testing::Test {
protected:
    void SetUp() override
    {
        CR::Options options;
        // The database lives in the scratch folder, so one test's stored data does not reach the
        // next.
        options.databasePath = dir_ / "Sentry";
        ASSERT_TRUE(CR::Init(options));
    }
    void TearDown() override
    {
        // The sink goes first because a test may have installed one that refers to its own locals,
        // which are gone by now; a line logged during Close would otherwise reach them.
        PN::SetLogSink({});
        PN::SetAssertionHandler({});
        CR::Close();
    }
    PNTest::ScratchFolder dir_;
};

} // namespace

TEST_F(CrashReportContext, LogLinesOfInfoAndAboveBecomeBreadcrumbs)
{
    PN::SetLogSink(PN::LogToStderrAndCrashReporter);
    // The last row casts 7, a value outside the six levels above it, and expects it to be filed as
    // "info".
    struct Case {
        PN::LogLevel level;
        const char* breadcrumbLevel; // null: no breadcrumb
    } cases[] = {
        {PN::LogLevel::Debug, nullptr}, {PN::LogLevel::Verbose, nullptr}, {PN::LogLevel::Info, "info"}, {PN::LogLevel::Warn, "warning"},
        {PN::LogLevel::Error, "error"}, {PN::LogLevel::Fatal, "fatal"},   {static_cast<PN::LogLevel>(7), "info"},
    };
    for (const auto& c : cases) {
        // Breadcrumbs pile up over the loop, so each case is judged by growth: one more for Info
        // and above, none for Debug and Verbose.
        const size_t before = CR::Breadcrumbs().size();
        testing::internal::CaptureStderr();
        PN::LogText("line at " + std::to_string(static_cast<int>(c.level)), "F.cpp", 3, c.level);
        const std::string err = testing::internal::GetCapturedStderr();
        // Every line still reaches standard error, whole and with its line feed.
        EXPECT_EQ(err.back(), '\n') << c.level;
        // The level's number is part of the text, so a line left over from another case would not
        // match.
        EXPECT_NE(err.find("line at " + std::to_string(static_cast<int>(c.level)) + "\n"), std::string::npos) << err;
        const auto crumbs = CR::Breadcrumbs();
        if (!c.breadcrumbLevel) {
            EXPECT_EQ(crumbs.size(), before) << c.level;
            continue;
        }
        ASSERT_EQ(crumbs.size(), before + 1) << c.level;
        EXPECT_EQ(crumbs.back().level, c.breadcrumbLevel) << c.level;
        EXPECT_EQ(crumbs.back().category, "log");
        EXPECT_EQ(crumbs.back().type, "default");
        // The breadcrumb holds the line without its line feed, which is added here to match
        // standard error.
        EXPECT_EQ(crumbs.back().message + "\n", err) << "the breadcrumb is the formatted line";
    }
}

TEST_F(CrashReportContext, FailedAssertionLeavesABreadcrumbAndAFatalLine)
{
    std::vector<std::pair<PN::LogLevel, std::string>> lines;
    // Collects the lines in memory instead of the breadcrumb sink, so the one breadcrumb found
    // below comes from the assertion reporter and not from logging.
    PN::SetLogSink([&](PN::LogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    PN::InstallAssertionReporter();
    int after = 0;
    const int a = 1, b = 2;
    // With 1 and 2 the condition fails; the values are reported in the order they are chained
    // here.
    PN_ASSERT(a == b).Value("a", a).Value("b", b).Msg("lengths differ");
    after = 1; // the program goes on
    EXPECT_EQ(after, 1);

    const auto crumbs = CR::Breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].type, "error");
    EXPECT_EQ(crumbs[0].level, "fatal");
    EXPECT_EQ(crumbs[0].category, "assert");
    const std::string& text = crumbs[0].message;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(text.rfind("\nAssertion failed in [Tests/Utils/SentryUtilsTests.cpp:", 0), 0u) << text;
    for (const char* part : {"\nUser-friendly msg: 'lengths differ'", "\n    Expression = 'a == b'\n",
                             "\n    Values:\n    a = '1';\n    b = '2';\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part;

    // The same text, logged at the Fatal level, one line per line of the report.
    std::string logged;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, PN::LogLevel::Fatal);
        const size_t tag = lines[i].second.find("[FATAL] ");
        ASSERT_NE(tag, std::string::npos) << lines[i].second;
        // The tag "[FATAL] " is 8 characters long; dropping it and what stands before it leaves
        // the bare report line, and the lines are joined again with line feeds between them.
        logged += (i ? "\n" : "") + lines[i].second.substr(tag + 8);
    }
    // Joining puts no line feed after the last line, so one is added when the report ends in one.
    if (text.back() == '\n')
        logged += '\n';
    EXPECT_EQ(logged, text);
}

TEST_F(CrashReportContext, GuileContextFollowsTheCallStack)
{
    PN::RemoveGuileCrashContext(); // none set: nothing happens
    PN::SetGuileCrashContext("open-file", 1);
    PN::SetGuileCrashContext("open-file / read-tags", 2);
    auto contexts = CR::Contexts();
    ASSERT_EQ(contexts.count("guile"), 1u);
    // The second call replaced the first context: depth is 2, not 1, and one removal clears it
    // altogether.
    EXPECT_EQ(std::get<int64_t>(contexts["guile"].at("depth")), 2);
    EXPECT_EQ(std::get<std::string>(contexts["guile"].at("stack")), "open-file / read-tags");
    PN::RemoveGuileCrashContext();
    EXPECT_TRUE(CR::Contexts().empty());
}

TEST_F(CrashReportContext, TagsAndMessages)
{
    PN::SetCrashStateFileTag("crash-state-abc123");
    PN::SetCrashStateFileTag(""); // keeps the earlier tag
    PN::SetCrashReporterTag("loaded_plugin", "/usr/lib/vst3/a.vst3");
    PN::SetCrashReporterTag("loaded_plugin", "/usr/lib/vst3/b.vst3");
    // Setting a tag again overwrites it, so b.vst3 is left.
    EXPECT_EQ(CR::Tags(), (std::map<std::string, std::string>{{"crash_state_file", "crash-state-abc123"},
                                                              {"loaded_plugin", "/usr/lib/vst3/b.vst3"}}));
    PN::CaptureCrashReporterMessage("Recorder didn't see any sample.");
    const auto events = CR::CapturedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, "error");
    EXPECT_EQ(events[0].logger, "");
    EXPECT_EQ(events[0].message, "Recorder didn't see any sample.");
    // An event carries the tags that were set before it was captured.
    EXPECT_EQ(events[0].tags.at("crash_state_file"), "crash-state-abc123");
}

// A plain TEST does not call CR::Init, so logging must still reach standard error while tags,
// messages and breadcrumbs are dropped without failing.
TEST(CrashReportOff, NothingIsKeptWithoutAClient)
{
    PN::SetLogSink(PN::LogToStderrAndCrashReporter);
    testing::internal::CaptureStderr();
    PN_LOG_ERROR << "still written";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("still written\n"), std::string::npos);
    PN::SetCrashReporterTag("a", "b");
    PN::CaptureCrashReporterMessage("x");
    EXPECT_TRUE(CR::Breadcrumbs().empty());
    EXPECT_TRUE(CR::Tags().empty());
    PN::SetLogSink({});
}
