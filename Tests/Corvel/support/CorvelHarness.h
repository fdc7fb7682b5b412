#pragma once
// GUI test programs that run the way the program runs: they enter through
// CorvelMain, the application object starts with the pump, the scripts are
// loaded, and the tests (GoogleTest cases or SRFI-64 files) run inside the
// running main loop. The process ends with the tests' status.
//
//   int main(int argc, char** argv) { PN::CorvelTest::RunInMainLoop(argc, argv); }
//
// Each program gets an X server of its own (keys and focus are process-wide
// on a display) unless PN_TEST_SHARED_DISPLAY is set.

#include "Support/ToolkitState.h"

#include <chrono>
#include <functional>
#include <string>

namespace PN::CorvelTest {

// The entry of a test program: "--scheme-test <file.scm>" runs that SRFI-64
// file; anything else runs the program's GoogleTest cases (listing them needs
// no boot). Never returns.
[[noreturn]] void RunInMainLoop(int argc, char** argv);

// A further module of test procedures for the Scheme files: `define` makes it
// (in Guile mode) once the interpreter runs, and it is imported with
// (pn test-support). Call before RunInMainLoop.
void AddSchemeTestModule(const char* name, void (*define)());

// What the init callback saw when the application called it.
struct InitFacts {
    int calls = 0;
    bool inGuileMode = true;
    bool pumpRunning = false;
    int pumpPeriodMs = 0;
};
const InitFacts& SeenAtInit();

using PNTest::FunctionTimer;
using PNTest::PumpFor;
using PNTest::PumpUntil;
using PNTest::PumpUntilDestroyed;
using PNTest::PumpUntilDrawn;
using PNTest::PumpUntilHandled;
using PNTest::PumpUntilPostedCallsRan;
using PNTest::PumpUntilSettled;

// Answers a modal loop from a call posted to the main run loop: `answer` runs
// there and is posted again until it returns true (the dialog is up).
void AnswerByPostedCall(std::function<bool()> answer);

// Runs an SRFI-64 file in the interpreter (in the scripts' module, with
// corvel-primitive and (pn test-support) in scope); 0 when every test passed.
int RunSchemeTestFile(const std::string& path);

// Evaluates the forms of `code` in the scripts' module; the last value as
// `write` shows it.
std::string Eval(const std::string& code);

// The built scripts folder, loaded at start.
std::string ScriptsFolder();

// Starts an Xvfb (ended with the process) and points DISPLAY at it.
void StartOwnDisplay();

} // namespace PN::CorvelTest
