// The program's command line, run for real: exit codes and the lines each
// option prints.

#include "Win/support/ProgramFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace PNTest;

namespace {

// Stand-ins for the scripts' procedures, loaded with "--script".
const char* kStandIns =
    "(define (smoke-test) #t)\n"
    "(define (run-batch-script name args) (display (list 'batch name args)) (newline) (force-output) '())\n";
const char* kFalseBatch = "(define (run-batch-script name args) #f)\n";
// Loading this succeeds: the error is raised only when smoke-test is called, so the failure
// belongs to "--smoke-test" and not to "--script".
const char* kFailingSmoke = "(define (smoke-test) (error \"smoke broke\"))\n";
// Here the second line fails while the script is still loading, although a good smoke-test has
// already been defined.
const char* kFailingScript = "(define (smoke-test) #t)\n(car '())\n";
// Batch files for the scripts' own run-batch-script: data, never evaluated.
const char* kFlacBatch = "(batch (name \"flac\") (format flac))\n";
const char* kCodeAsBatch = "(car '())\n";

// The texts in out, err and notOut are looked for as substrings, and notOut is checked against
// standard output alone. A null script means no file is written. The arguments must not be empty,
// since the test reads the first one.
struct Case {
    const char* name;
    std::vector<std::string> arguments; // "@f" is replaced by the script file's path
    const char* script;
    int exitCode;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<std::string> notOut;
};

const Case kCases[] = {
    {"smoke test of the built scripts", {"--smoke-test"}, nullptr, 0, {"Everything OK"}, {}, {}},
    {"run-batch alone", {"--run-batch"}, nullptr, 2, {}, {"peltrane: --run-batch needs a batch name and files"},
     {"should quit"}},
    {"script then smoke test", {"--script", "@f", "--smoke-test"}, kStandIns, 0, {"Everything OK"}, {},
     {"should quit"}},
    {"batch arguments are not options", {"--script", "@f", "--run-batch", "s", "--script", "f"}, kStandIns, 0,
     {"(batch s (--script f))"}, {}, {"should quit"}},
    {"batch answering false", {"--script", "@f", "--run-batch", "s"}, kFalseBatch, 1, {}, {}, {}},
    {"failing smoke test", {"--script", "@f", "--smoke-test"}, kFailingSmoke, 1, {}, {"smoke-test exception: "},
     {"Everything OK"}},
    {"failing script", {"--script", "@f"}, kFailingScript, 1, {}, {}, {"should quit"}},
    {"script as last argument is ignored", {"--script", "@f", "--script"}, kStandIns, 0, {"should quit"}, {}, {}},
    {"batch file without files", {"--run-batch", "@f"}, kFlacBatch, 1, {}, {"no files given to the batch"}, {}},
    {"batch file on a missing sound", {"--run-batch", "@f", "/nonexistent/take.wav"}, kFlacBatch, 1, {},
     {"/nonexistent/take.wav"}, {"should quit"}},
    {"batch file of code, not data", {"--run-batch", "@f", "/nonexistent/take.wav"}, kCodeAsBatch, 1, {},
     {"Scheme error"}, {"should quit"}},
    {"missing batch file", {"--run-batch", "/nonexistent/batch.scm"}, nullptr, 1, {}, {"/nonexistent/batch.scm"}, {}},
    {"probe of a missing library", {"--load-vst", "/nonexistent"}, nullptr, 1, {}, {"VST lib was not loaded: /nonexistent"},
     {"Sentry"}},
    {"probe of a missing module", {"--load-vst", "/nonexistent.vst3"}, nullptr, 1, {}, {}, {"Sentry"}},
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ExitCodeAndLines)
{
    // GTEST_SKIP returns from the test body, so no program is started without a display.
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    const Case& c = GetParam();
    ProgramHome home;
    std::vector<std::string> arguments;
    // Only an argument that is exactly "@f" is replaced.
    for (const std::string& a : c.arguments)
        arguments.push_back(a == "@f" ? home / "script.scm" : a);
    if (c.script)
        WriteFile(home / "script.scm", c.script);
    const ProgramResult r = home.Run(arguments);
    // Attaches both outputs to every failure reported below, so a wrong exit code can be
    // understood from the log.
    SCOPED_TRACE(std::string(c.name) + "\nout: " + r.out + "\nerr: " + r.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (const auto& line : c.out)
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    for (const auto& line : c.err)
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    for (const auto& line : c.notOut)
        EXPECT_EQ(r.out.find(line), std::string::npos) << line;
    // A probe must leave standard output empty and make no data folder; stat failing is the
    // expected result.
    if (c.arguments[0] == "--load-vst") {
        EXPECT_EQ(r.out, "");
        struct stat st;
        EXPECT_NE(stat(home.DataPath("").c_str(), &st), 0) << "the probe child started more than the probe";
    }
}

// Test names may hold only letters, digits and underscores: "run-batch alone" becomes
// "run_batch_alone". Case names must still differ after this replacement, since duplicate names
// are rejected.
INSTANTIATE_TEST_SUITE_P(Win, CommandLine, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(CrashReporting, ConsoleStartsNoReporterAndMakesNoIdentifier)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    // The empty script gives the run nothing to evaluate.
    const ProgramResult r = home.Run({"--console", "--script", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0);
    // This line proves the run got as far as the decision; the absences checked next would also
    // hold for a program that died early.
    EXPECT_NE(r.out.find("Running in console, don't init Sentry."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sentry initialized"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Failed initializing sentry."), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Application starting"), std::string::npos) << r.err;
    struct stat st;
    EXPECT_NE(stat(home.DataPath("InstallationID").c_str(), &st), 0);
    EXPECT_NE(stat(home.DataPath("Sentry").c_str(), &st), 0);
}

TEST(CrashReporting, InstallationIdentifierIsMadeOnceAndReused)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    const ProgramResult first = home.Run({"--script", "/dev/null"});
    EXPECT_NE(first.out.find("Sentry initialized successfully."), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("Application starting"), std::string::npos) << first.err;
    const std::string id = ReadFile(home.DataPath("InstallationID"));
    // An assertion, because the loop relies on this length: 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
        // The hyphens split the text into groups of 8, 4, 4, 4 and 12; all other characters must
        // be lower-case hexadecimal digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(isxdigit(static_cast<unsigned char>(id[i])) && !isupper(static_cast<unsigned char>(id[i])))
                << id;
        }
    }
    // The same home is used again, so a newly made identifier would replace the text and show up
    // in the comparison.
    home.Run({"--script", "/dev/null"});
    EXPECT_EQ(ReadFile(home.DataPath("InstallationID")), id);
}

} // namespace
