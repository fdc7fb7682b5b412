// The call protocol's native side: call-site descriptions, the published call
// stack, the logs, error reports, loading the scripts' modules, and releasing
// protected values on the main thread. (Scheme-side behaviour is tested by
// the .scm files of this folder.)

#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <mutex>
#include <thread>

namespace {

// Guards gLines, since the sink runs on whichever thread logs, and one test logs from a thread of
// its own.
std::mutex gLinesMutex;
std::vector<std::string> gLines;

// The log lines from now until the returned guard goes: neither the lines of
// the tests before nor a sink left to the tests after.
struct LogSinkReset {
    ~LogSinkReset() { PN::SetLogSink({}); }
};
// The result must be kept in a variable: a discarded guard would go at the end of the statement
// and take the sink with it. The old lines are cleared before the sink is set, so that no line of
// the new capture is lost.
[[nodiscard]] LogSinkReset CaptureLog()
{
    {
        std::lock_guard<std::mutex> lock(gLinesMutex);
        gLines.clear();
    }
    PN::SetLogSink([](PN::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(gLinesMutex);
        gLines.push_back(line);
    });
    return {};
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int CountLinesWith(const std::string& text)
{
    std::lock_guard<std::mutex> lock(gLinesMutex);
    return static_cast<int>(std::count_if(gLines.begin(), gLines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A failed assertion here returns from Eval only; the calling test is marked as failed but goes
// on.
void Eval(const char* code)
{
    ASSERT_TRUE(PN::WithGuile([code] { scm_c_eval_string(code); })) << code;
}

// File and line are set by hand, so that the expected texts do not depend on where this helper
// stands.
PN::GuileCallSite Site(const char* name, const char* file, uint32_t line)
{
    PN::GuileCallSite site(name);
    site.file = file;
    site.line = line;
    return site;
}

} // namespace

TEST(CallGuile, CallSiteDescriptions)
{
    struct Case {
        const char* name;
        const char* file;
        uint32_t line;
        const char* expected;
    } cases[] = {
        {"player-stopped", "/src/Engine/EffectsEngine.cpp", 120, "player-stopped @ EffectsEngine.cpp:120"},
        {"get-pref", "C:\\build\\Utils\\Preferences.cpp", 15, "get-pref @ Preferences.cpp:15"},
        {"get-pref", nullptr, 0, "get-pref"},
        {"get-pref", "", 7, "get-pref"},
        {nullptr, "Sources/Corvel/View.cpp", 9, "View.cpp:9"},
        {"", nullptr, 0, "some_SCM_function"},
        {nullptr, nullptr, 0, "some_SCM_function"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Site(c.name, c.file, c.line).Description(), c.expected);
}

TEST(CallGuile, PublishedStackIsInnermostFirstWithinLimit)
{
    // Names go in outermost first and come out reversed. The limit is 512 characters inclusive: a
    // single name of 600 keeps 509 and gains three dots, 509 + 3 = 512, while one of exactly 512
    // stays whole.
    EXPECT_EQ(PN::GuileCallStackText({"a", "b", "c"}), "c / b / a");
    EXPECT_EQ(PN::GuileCallStackText({std::string(600, 'x')}), std::string(509, 'x') + "...");
    EXPECT_EQ(PN::GuileCallStackText({std::string(512, 'y')}), std::string(512, 'y'));
    // 500 + " / " + 9 = 512 fits; one more entry no longer fits, and " / ..." neither.
    EXPECT_EQ(PN::GuileCallStackText({"zzz", std::string(9, 'b'), std::string(500, 'a')}),
              std::string(500, 'a') + " / " + std::string(9, 'b'));
    // 500 + 3 + 20 is too long, but " / ..." still fits.
    EXPECT_EQ(PN::GuileCallStackText({std::string(20, 'b'), std::string(500, 'a')}), std::string(500, 'a') + " / ...");
}

TEST(CallGuile, RawSchemeArgumentsAreLogged)
{
    const auto capture = CaptureLog();
    const PN::GuileCallSite site = Site("player-stopped", "Engine.cpp", 3);
    // Only a positive position is shown, as #2 here; 0 and -1 below leave the number out, and a
    // null site leaves out the call.
    PN::LogRawSCMArgument(&site, "argument", 2);
    PN::LogRawSCMArgument(&site, "argument", 0);
    PN::LogRawSCMArgument(nullptr, "argument", 1);
    PN::LogRawSCMArgument(nullptr, "argument", -1);
    const char* expected[] = {
        "CallGuile received raw SCM argument #2 while calling \"player-stopped @ Engine.cpp:3\". Use ProtectedSCM outside guile mode.",
        "CallGuile received raw SCM argument while calling \"player-stopped @ Engine.cpp:3\". Use ProtectedSCM outside guile mode.",
        "CallGuile received raw SCM argument #1. Use ProtectedSCM outside guile mode.",
        "CallGuile received raw SCM argument. Use ProtectedSCM outside guile mode.",
    };
    // An assertion, not an expectation: with fewer lines the loop below would read past the end of
    // gLines.
    ASSERT_EQ(gLines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The level stands ahead of the message in a line, so the message is compared with the
        // line's end.
        EXPECT_NE(gLines[i].find("[WARN]"), std::string::npos) << gLines[i];
        EXPECT_TRUE(gLines[i].ends_with(expected[i])) << gLines[i];
    }
}

TEST(CallGuile, FromAThreadUnknownToTheCollectorLogsOnceAndStillCalls)
{
    const auto capture = CaptureLog();
    // No script is loaded in this test, so call-with-handler is defined here as a bare apply that
    // installs no handler.
    Eval("(define (call-with-handler procedure . arguments) (apply procedure arguments))"
         "(define (twice x) (* 2 x))");
    int first = 0, second = 0;
    // A plain std::thread, which the collector has not been told of. Both calls are made on the
    // same thread to show that the second adds no warning, and the join makes both results
    // readable here.
    std::thread([&] {
        first = PN::CallGuile<int>("twice", 21);
        second = PN::CallGuile<int>("twice", 2);
    }).join();
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, 4);
    // The text stops at the colon, because the line number of the call moves with edits to this
    // test.
    EXPECT_EQ(CountLinesWith("CallGuile on a GC-unregistered thread while calling \"twice @ CallGuileTests.cpp:"), 1);
    EXPECT_EQ(CountLinesWith("Create the thread with BigStackThread."), 1);
    EXPECT_TRUE(PN::GuileCallStack().empty());
}

TEST(CallGuile, ErrorReportsFollowTheErrorConvention)
{
    std::optional<std::string> empty, wrongType, noError;
    PN::WithGuile([&] {
        // Thrown with no arguments, so the report has no message and nothing follows its last
        // heading.
        empty = PN::CatchGuileErrors([] { scm_throw(scm_from_utf8_symbol("my-key"), SCM_EOL); });
        wrongType = PN::CatchGuileErrors([] { scm_c_eval_string("(vector-ref 'x 0)"); });
        noError = PN::CatchGuileErrors([] { scm_c_eval_string("(+ 1 2)"); });
    });
    EXPECT_EQ(empty, "Guile exception:\n  Tag: my-key\n  Raw arguments:\n");
    // The dereferences below need a value, so a missing report ends the test here.
    ASSERT_TRUE(wrongType);
    // A search from the end that may start only at position 0 is a prefix test; the rest of the
    // message is left open. The raw arguments are the position of the wrong argument, 1, and its
    // value, x.
    EXPECT_EQ(wrongType->rfind("Guile exception:\n  Tag: wrong-type-arg\n  Message: Wrong type argument", 0), 0u)
        << *wrongType;
    EXPECT_NE(wrongType->find("  Raw arguments:\n    (1 x)\n"), std::string::npos) << *wrongType;
    EXPECT_FALSE(noError);
    // A native exception passes through the interpreter's frames untouched.
    EXPECT_THROW(PN::CatchGuileErrorsInGuile([] { throw std::logic_error("native"); }), std::logic_error);
}

TEST(CallGuile, ModulesLoadCompiledFormsFirst)
{
    if (!PNTest::HaveTool("guild")) {
        GTEST_SKIP() << "guild is not installed";
    }
    PNTest::ScratchFolder folder;
    // Each form of the module defines the same variable with another value, so the value read back
    // tells which file was loaded.
    auto script = [&](const std::string& path, const std::string& value) {
        PNTest::WriteFile(path, "(define loaded-from \"" + value + "\")\n");
    };
    script(folder / "entry.scm", "source");
    std::string report;
    // Loads the module again at each call. A failed load gives an empty string, which matches none
    // of the expected values, and leaves its reason in report.
    auto loadedFrom = [&] {
        std::string from;
        PN::WithGuile([&] {
            auto failure = PN::LoadSchemeModuleCatchingFrom(folder.Path(), "entry");
            report = failure.value_or("");
            if (!failure)
                from = PN::FromSCM<std::string>(PN::LookupSCMValue("loaded-from"));
        });
        return from;
    };
    EXPECT_EQ(loadedFrom(), "source");

    // The source goes to a file beside the folder, such as go.scm, and only its compiled form into
    // the folder, as go/entry.go. The assertions leave this lambda, not the test.
    auto compile = [&](const std::string& sub, const std::string& value) {
        PNTest::WriteFile(folder / (sub + ".scm"), "(define loaded-from \"" + value + "\")\n");
        ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", folder / sub}), "");
        ASSERT_EQ(
            PNTest::MakeFixture({"guild", "compile", "-o", folder / (sub + "/entry.go"), folder / (sub + ".scm")}), "");
    };
    // The order matters: entry.scm stays in place, and each compile adds a form that must win over
    // those already there, first go over the source, then the architecture's folder over go.
    compile("go", "go");
    EXPECT_EQ(loadedFrom(), "go");
    compile("go-" + PN::BuildArchitecture(), "architecture");
    EXPECT_EQ(loadedFrom(), "architecture");

    // With no form of the module to find, the load must report the error rather than throw it.
    PNTest::ScratchFolder empty;
    PN::WithGuile([&] { report = PN::LoadSchemeModuleCatchingFrom(empty.Path(), "entry").value_or(""); });
    EXPECT_EQ(report.rfind("Guile exception:\n  Tag: system-error\n", 0), 0u) << report;
}

TEST(CallGuile, ReleasesWaitForTheMainThread)
{
    auto& loop = PNTest::TestMainLoop::Instance();
    loop.Install();
    // Runs what earlier tests left queued, so that it cannot run in the middle of the counts
    // below.
    loop.Settle();
    SCM guardian = nullptr;
    PN::WithGuile([&] {
        guardian = scm_make_guardian();
        // The guardian is used in several separate stays in guile mode, so it is protected rather
        // than left to the collector's view of this stack.
        scm_gc_protect_object(guardian);
    });
    const size_t before = PN::MainThreadCaller().QueuedCalls();
    std::thread([&] {
        PN::WithGuile([&] {
            // The holder is destroyed on this thread when the lambda ends, which must queue one
            // release and not unprotect the list here. The guardian hands the list back only once
            // nothing else keeps it alive, so a false answer below proves the protection still
            // holds.
            PN::ProtectedSCM held(scm_list_1(scm_from_int(7)));
            scm_call_1(guardian, held.Get());
        });
    }).join();
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), before + 1);
    // Still protected: the collector may not hand it to the guardian. The
    // guardian's finalizers run on this thread meanwhile: the thread that
    // runs them otherwise wakes after the first collection and waits for the
    // collector's lock during the next, where ThreadSanitizer holds back the
    // collector's stop signal until the lock is taken, and the collection
    // never ends.
    PN::WithGuile([&] {
        // Returns the previous setting, which is put back once the guardian has been asked.
        const int automatic = scm_set_automatic_finalization_enabled(0);
        for (int i = 0; i < 3; ++i)
            scm_gc();
        scm_run_finalizers();
        EXPECT_TRUE(scm_is_false(scm_call_0(guardian)));
        scm_set_automatic_finalization_enabled(automatic);
    });
    loop.Settle();
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), 0u);
    loop.Uninstall();
}

TEST(CallGuile, ReleasingAHolderPostsOnlyWhenItHoldsSomething)
{
    auto& loop = PNTest::TestMainLoop::Instance();
    loop.Install();
    loop.Settle();
    const size_t before = PN::MainThreadCaller().QueuedCalls();
    PN::ProtectedSCM empty;
    // A holder of nothing has nothing to release, so the queue must not grow.
    PN::DelayedUnprotectWithGuile(empty);
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), before);
    PN::ProtectedSCM held;
    PN::WithGuile([&] { held = PN::ProtectedSCM(scm_list_1(scm_from_int(7))); });
    loop.Settle(); // the temporary's release
    std::thread([&] { PN::DelayedUnprotectWithGuile(held); }).join();
    // The holder is emptied at once on the calling thread; only the unprotecting waits in the
    // queue for the main loop.
    EXPECT_TRUE(held.IsNull());
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), before + 1);
    loop.Settle();
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), 0u);
    loop.Uninstall();
}

TEST(CallGuile, KnowsWhenTheThreadIsInGuileMode)
{
    const auto capture = CaptureLog();
    EXPECT_FALSE(PN::IsInGuileMode());
    // Each flag starts as the opposite of what is expected, so a lambda that never runs fails the
    // test too.
    bool inside = false, leftInside = true, backInside = false, nested = false;
    PN::WithGuile([&] {
        inside = PN::IsInGuileMode();
        PN::WithoutGuile([&] {
            leftInside = PN::IsInGuileMode();
            PN::WithGuile([&] { nested = PN::IsInGuileMode(); });
        });
        backInside = PN::IsInGuileMode();
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(leftInside);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(backInside);
    EXPECT_FALSE(PN::IsInGuileMode());
    // Asking for the mode logs nothing. The assertion after it, made outside guile mode, logs one
    // error and returns.
    EXPECT_EQ(CountLinesWith("Should be in Guile mode."), 0);
    PN::AssertGuileMode();
    EXPECT_EQ(CountLinesWith("[ERROR] Should be in Guile mode."), 1);
}

// A C++ exception leaves the interpreter's frames before it goes on: the
// thread's mode is back as it was on each side, and a Scheme throw later
// reaches its own catch, not a record of the frames the exception left.
TEST(CallGuile, ANativeExceptionLeavesTheInterpretersFramesFirst)
{
    // A type local to this test, so that no other exception can pass for the one thrown.
    struct Thrown {};
    EXPECT_THROW(PN::WithGuile([] { throw Thrown{}; }), Thrown);
    EXPECT_FALSE(PN::IsInGuileMode());
    bool backInside = false, caughtHere = false;
    PN::WithGuile([&] {
        // Caught inside the outer stay in guile mode, so that the mode can be read right after the
        // exception has crossed back into it.
        EXPECT_THROW(PN::WithoutGuile([] { throw Thrown{}; }), Thrown);
        backInside = PN::IsInGuileMode();
        // Catches any key and returns it. Had the exception left a stale catch record behind, this
        // throw could land there and not in the handler given here.
        const SCM caught = scm_internal_catch(
            SCM_BOOL_T, [](void*) -> SCM { return scm_throw(scm_from_utf8_symbol("probe"), SCM_EOL); }, nullptr,
            [](void*, SCM key, SCM) { return key; }, nullptr);
        // Symbols are interned, so comparing identity is enough to know the key.
        caughtHere = scm_is_eq(caught, scm_from_utf8_symbol("probe"));
    });
    EXPECT_TRUE(backInside);
    EXPECT_TRUE(caughtHere);
}
