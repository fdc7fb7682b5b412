/*
 * Drives the crash-report client through its public calls and checks the state it holds in memory
 * as well as the JSON record it stores for a captured event. The fixture starts a client in a
 * scratch folder before each test and closes it afterwards, and records are read back with the
 * external jq program, which therefore has to be available. Client state is shared by the whole
 * process, so a test that needs other options closes or restarts the client, and the last test
 * expects to find none running.
 */
#include "Platform/CrashReport/CrashReport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace CR = PN::CrashReport;
using PNTest::RunTool;
using PNTest::ScratchFolder;

namespace {

class CrashReportClient : public testing::Test {
protected:
    void SetUp() override
    {
        CR::Options options;
        options.release = "Peltrane-Linux@0.1";
        // Nothing in the fixture creates db or db/Sentry, so Init has to make the nested path
        // itself.
        options.databasePath = dir_ / "db/Sentry";
        options.environment = "test";
        // The fixture never creates this file; the record test checks just that its path is
        // listed.
        options.attachments = {dir_ / "crash-state-abcdef"};
        // A failed assertion here skips the test body, while TearDown still runs.
        ASSERT_TRUE(CR::Init(options));
    }
    // Closes the client while dir_ still exists, since members are destroyed after TearDown.
    void TearDown() override { CR::Close(); }

    // One field of a stored record, as jq reads it.
    std::string Jq(const std::string& id, const std::string& filter)
    {
        // With -c, jq prints compact JSON, so expected values are compared as text and strings
        // keep their quotes.
        const auto result = RunTool({"jq", "-c", filter, CR::EventFolder() + "/" + id + ".json"});
        EXPECT_EQ(result.exitCode, 0) << filter;
        // Strips trailing newlines. For empty output find_last_not_of gives npos, npos + 1 wraps
        // to 0, and the result is empty.
        return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
    }

    ScratchFolder dir_;
};

// Sets message and category alone, so the type, level and timestamp the tests look for do not come
// from the caller.
CR::Breadcrumb Crumb(const std::string& message)
{
    CR::Breadcrumb crumb;
    crumb.message = message;
    crumb.category = "log";
    return crumb;
}

} // namespace

TEST_F(CrashReportClient, BreadcrumbsKeepTheLatest300)
{
    EXPECT_EQ(CR::CurrentOptions().maxBreadcrumbs, 300u);
    // 305 crumbs against a limit of 300 push out the oldest five, 0 to 4, leaving 5 at the front
    // and 304 at the back.
    for (int i = 0; i < 305; ++i)
        CR::AddBreadcrumb(Crumb(std::to_string(i)));
    const auto crumbs = CR::Breadcrumbs();
    ASSERT_EQ(crumbs.size(), 300u);
    EXPECT_EQ(crumbs.front().message, "5");
    EXPECT_EQ(crumbs.back().message, "304");
    EXPECT_EQ(crumbs.back().type, "default");
    // A UTC time with microseconds takes 27 characters: 10 for the date, T, 8 for the time, a dot,
    // 6 digits and Z.
    EXPECT_EQ(crumbs.back().timestamp.size(), 27u) << crumbs.back().timestamp;
}

TEST_F(CrashReportClient, ContextsTagsAndUser)
{
    CR::SetContext("guile", {{"depth", int64_t(1)}, {"stack", std::string("a")}});
    // Setting a name again replaces its context, so one entry remains and depth reads 2.
    CR::SetContext("guile", {{"depth", int64_t(2)}, {"stack", std::string("a / b")}});
    auto contexts = CR::Contexts();
    ASSERT_EQ(contexts.size(), 1u);
    // std::get throws on another alternative, so this checks the stored type along with the value.
    EXPECT_EQ(std::get<int64_t>(contexts["guile"]["depth"]), 2);
    EXPECT_EQ(std::get<std::string>(contexts["guile"]["stack"]), "a / b");
    CR::RemoveContext("guile");
    CR::RemoveContext("guile"); // nothing to remove
    EXPECT_TRUE(CR::Contexts().empty());

    CR::SetTag("loaded_plugin", "/a.so");
    CR::SetTag("loaded_plugin", "/b.so");
    CR::SetTag("other", "x");
    CR::RemoveTag("other");
    EXPECT_EQ(CR::Tags(), (std::map<std::string, std::string>{{"loaded_plugin", "/b.so"}}));
    CR::SetUserId("install-1");
    EXPECT_EQ(CR::UserId(), "install-1");
}

TEST_F(CrashReportClient, MessageEventsAreStoredAsJSONRecords)
{
    CR::AddBreadcrumb(Crumb("line one"));
    // 0xC0 can never occur in valid UTF-8. The record must still be valid JSON, so the byte is
    // expected back as U+FFFD, the bytes EF BF BD.
    CR::AddBreadcrumb(Crumb("bad \xC0 byte"));
    CR::SetTag("crash_state_file", "crash-state-abcdef");
    CR::SetContext("guile", {{"depth", int64_t(3)}, {"stack", std::string("x")}, {"ok", true}, {"f", 0.5}});
    CR::SetUserId("u-1");
    const std::string id = CR::CaptureMessage("error", "", "Recorder didn't see any sample.");
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

    // Each row pairs a jq filter with the exact compact JSON it must print. jq keeps the key order
    // of the file, so the guile row shows the stored order, not the order of the SetContext call.
    // The empty logger must leave no key at all.
    struct Case {
        const char* filter;
        std::string value;
    } cases[] = {
        {".event_id", "\"" + id + "\""},
        {".level", "\"error\""},
        {".message.formatted", "\"Recorder didn't see any sample.\""},
        {"has(\"logger\")", "false"},
        {".release", "\"Peltrane-Linux@0.1\""},
        {".environment", "\"test\""},
        {".user.id", "\"u-1\""},
        {".tags", "{\"crash_state_file\":\"crash-state-abcdef\"}"},
        {".contexts.guile", "{\"depth\":3,\"f\":0.5,\"ok\":true,\"stack\":\"x\"}"},
        {"[.breadcrumbs.values[].message]", "[\"line one\",\"bad \xEF\xBF\xBD byte\"]"},
        {".breadcrumbs.values[0] | [.type, .level, .category]", "[\"default\",\"info\",\"log\"]"},
        {".attachments", "[\"" + dir_ / "crash-state-abcdef" + "\"]"},
        {".timestamp | test(\"^\\\\d{4}-\\\\d\\\\d-\\\\d\\\\dT\\\\d\\\\d:\\\\d\\\\d:\\\\d\\\\d\\\\.\\\\d{6}Z$\")", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Jq(id, c.filter), c.value) << c.filter;

    const auto events = CR::CapturedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[0].breadcrumbs.size(), 2u);
    // Nothing half-written is left beside the record.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CR::EventFolder())) {
        EXPECT_EQ(entry.path().extension(), ".json");
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(CrashReportClient, BeforeSendMayChangeOrDropEvents)
{
    CR::Close();
    CR::Options options;
    options.databasePath = dir_ / "db";
    // The event comes by reference, so edits reach the stored record. Returning false drops it,
    // and CaptureMessage then returns an empty id.
    options.beforeSend = [](CR::Event& event) {
        if (event.message == "drop")
            return false;
        CR::SetTag("seen", "yes"); // the hook runs outside the client's lock
        event.tags["crash_state_trace"] = "main.cpp:12";
        return true;
    };
    ASSERT_TRUE(CR::Init(options));
    EXPECT_EQ(CR::CaptureMessage("fatal", "native", "drop"), "");
    const std::string id = CR::CaptureMessage("fatal", "native", "keep");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Jq(id, ".tags.crash_state_trace"), "\"main.cpp:12\"");
    EXPECT_EQ(Jq(id, ".logger"), "\"native\"");
    EXPECT_EQ(CR::Tags().at("seen"), "yes");
    EXPECT_EQ(CR::CapturedEvents().size(), 1u);
}

// Uses no fixture, because the first half needs the client to be off.
TEST(CrashReport, InactiveClientKeepsNothing)
{
    EXPECT_FALSE(CR::IsActive());
    CR::AddBreadcrumb(Crumb("x"));
    CR::SetTag("a", "b");
    CR::SetContext("guile", {});
    CR::SetUserId("u");
    EXPECT_EQ(CR::CaptureMessage("error", "", "lost"), "");
    EXPECT_TRUE(CR::Breadcrumbs().empty());
    EXPECT_TRUE(CR::Tags().empty());
    EXPECT_TRUE(CR::Contexts().empty());
    EXPECT_EQ(CR::UserId(), "");

    // A database folder that cannot be made leaves the client off.
    ScratchFolder dir;
    // A regular file stands where a parent folder is needed, so creating file/db fails whatever
    // the user's permissions.
    PNTest::WriteFile(dir / "file", "");
    CR::Options options;
    options.databasePath = dir / "file/db";
    EXPECT_FALSE(CR::Init(options));
    EXPECT_FALSE(CR::IsActive());

    // A smaller limit, and none at all.
    options.databasePath = dir / "db";
    // With room for two, adding a, b and c leaves b and c.
    options.maxBreadcrumbs = 2;
    ASSERT_TRUE(CR::Init(options));
    for (const char* m : {"a", "b", "c"})
        CR::AddBreadcrumb(Crumb(m));
    ASSERT_EQ(CR::Breadcrumbs().size(), 2u);
    EXPECT_EQ(CR::Breadcrumbs()[0].message, "b");
    // Zero is a real limit that keeps no crumbs, not a request for the default.
    options.maxBreadcrumbs = 0;
    ASSERT_TRUE(CR::Init(options)); // restarting forgets the old state
    CR::AddBreadcrumb(Crumb("d"));
    EXPECT_TRUE(CR::Breadcrumbs().empty());
    // No TearDown does this here, and the client must not outlive dir.
    CR::Close();
}
