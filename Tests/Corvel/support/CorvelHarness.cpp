/*
 * Runs a program's tests from a one-shot timer inside the main loop, so that they can pump events
 * and answer dialogs as the program itself would. RunInMainLoop stores the choice of tests and
 * hands InitCallback to CorvelMain; the callback records its surroundings, loads the scripts and
 * starts the timer that fires RunTests. File-level variables carry the settings across, so they
 * must be set before CorvelMain is entered. Success and failed loading both end in Finish, which
 * exits the process.
 */
#include "Corvel/support/CorvelHarness.h"

#include "Corvel/CorvelWin.h"
#include "Corvel/RunLoopPump.h"
#include "SchemeRunner/TestSupport.h"
#include "Support/Xvfb.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace PN::CorvelTest {
namespace {

InitFacts gFacts;
std::string gSchemeTest; // empty: the GoogleTest cases
const char* gExtraModule = nullptr;
void (*gDefineExtraModule)() = nullptr;

[[noreturn]] void Finish(int status)
{
    // wx queues a top-level window for deletion instead of deleting it at once, so the list is not
    // changed during the walk.
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    fflush(stdout);
    fflush(stderr);
    // Ends the process with the toolkit up, as batch runs of the program do.
    std::exit(status);
}

void RunTests()
{
    int status = 1;
    if (!gSchemeTest.empty())
        status = RunSchemeTestFile(gSchemeTest);
    else
        status = RUN_ALL_TESTS();
    Finish(status);
}

int InitCallback(void*, int, char**)
{
    ++gFacts.calls;
    gFacts.inGuileMode = IsInGuileMode();
    gFacts.pumpRunning = MyRunLoopPumpRunning();
    gFacts.pumpPeriodMs = MyRunLoopPumpPeriodMs();

    // The return below leaves only the lambda, so this flag carries the failure out and Finish
    // runs after the Guile call has ended.
    bool loaded = false;
    WithGuile([&] {
        TestSupport::DefineModule();
        scm_c_use_module("corvel-primitive");
        scm_c_use_module("pn test-support");
        if (gDefineExtraModule) {
            gDefineExtraModule();
            scm_c_use_module(gExtraModule);
        }
        if (auto report = LoadSchemeModuleCatchingFrom(ScriptsFolder(), "make-menu")) {
            fprintf(stderr, "Loading the scripts failed:\n%s", report->c_str());
            return;
        }
        loaded = true;
    });
    if (!loaded)
        Finish(2);
    // Never destroyed: the process ends inside its Notify.
    auto* start = new FunctionTimer(&RunTests);
    // One millisecond is enough: the callback returns first, and the tests start once the loop
    // handles timers.
    start->StartOnce(1);
    return 0;
}

} // namespace

void AddSchemeTestModule(const char* name, void (*define)())
{
    gExtraModule = name;
    gDefineExtraModule = define;
}

void RunInMainLoop(int argc, char** argv)
{
    // A trailing --scheme-test without a file is ignored, and of several the last wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--scheme-test") == 0)
            gSchemeTest = argv[i + 1];
    if (gSchemeTest.empty()) {
        testing::InitGoogleTest(&argc, argv);
        if (GTEST_FLAG_GET(list_tests))
            std::exit(RUN_ALL_TESTS());
    }
    if (!std::getenv("PN_TEST_SHARED_DISPLAY"))
        StartOwnDisplay();
    TestSupport::CaptureLog();
    RegisterUtilsSchemeProcedures();
    PN::CorvelMain(argc, argv, &InitCallback, nullptr);
}

const InitFacts& SeenAtInit()
{
    return gFacts;
}

void AnswerByPostedCall(std::function<bool()> answer)
{
    // Each failed try posts a new call instead of looping, so control returns to the loop in
    // between. Whatever the answer captures by reference must live until it returns true.
    MainThreadCaller().Call([answer] {
        if (!answer())
            AnswerByPostedCall(answer);
    });
}

int RunSchemeTestFile(const std::string& path)
{
    int status = 1;
    WithGuile([&] {
        if (auto report = CatchGuileErrors([] { scm_c_primitive_load(PN_SCHEME_RUNNER_SCM); })) {
            fprintf(stderr, "Loading the test runner failed:\n%s", report->c_str());
            return;
        }
        auto report = CatchGuileErrors([&] { scm_c_primitive_load(path.c_str()); });
        if (report)
            fprintf(stderr, "The test file stopped with an error:\n%s", report->c_str());
        const int failed = scm_to_int(scm_call_0(LookupSCMValue("pn-test-failures")));
        const int passed = scm_to_int(scm_call_0(LookupSCMValue("pn-test-passes")));
        printf("%d passed, %d failed\n", passed, failed);
        if (passed + failed == 0)
            fprintf(stderr, "No test ran.\n");
        // Five passes followed by a load error still give 1, and so does a file with no tests.
        status = (report || failed > 0 || passed + failed == 0) ? 1 : 0;
    });
    return status;
}

std::string ScriptsFolder()
{
    return PN_BINARY_DIR "/scm";
}

void StartOwnDisplay()
{
    if (PNTest::StartXvfb() <= 0) {
        fprintf(stderr, "Xvfb did not start\n");
        std::exit(2);
    }
}

std::string Eval(const std::string& code)
{
    std::string text;
    PN::WithGuile([&] {
        // The begin makes several forms one expression: "(define x 1) x" gives "1".
        SCM value = scm_c_eval_string(("(begin " + code + ")").c_str());
        // With ~s a string keeps its quotes in the result.
        char* utf8 = scm_to_utf8_string(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~s"), scm_list_1(value)));
        text = utf8;
        free(utf8);
    });
    return text;
}

} // namespace PN::CorvelTest
