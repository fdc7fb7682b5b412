// The archive's Scheme procedures, called from Scheme.
#include "Utils/StdoutArchive.h"

#include "Support/Diagnostics.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Support/SchemeEval.h"

#include <libguile.h>

namespace {

std::string Eval(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, &PN::RegisterStdoutArchiveSchemeProcedures);
}

} // namespace

TEST(StdoutArchiveProcedures, FileNameIsFalseUntilOutputIsArchived)
{
    EXPECT_EQ(Eval("(stdout-filename)"), "#f");
    PNTest::ScratchFolder dir;
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    const std::string session = dir.Path();
    EXPECT_EQ(PNTest::RunInChild([&] {
                  PN::RedirectStdoutToArchive(session, "version");
                  _exit(Eval("(stdout-filename)") == session + "/stdout.txt" ? 0 : 1);
              }),
              0);
}

TEST(StdoutArchiveProcedures, ThreadDumpFunctionKeepsTheVeryValueThroughCollections)
{
    EXPECT_EQ(Eval("(thread-dump-function)"), "#f");
    Eval("(define kept (lambda () 'dump)) (set-thread-dump-function kept)");
    Eval("(set! kept #f) (gc) (gc)");
    EXPECT_EQ(Eval("((thread-dump-function))"), "dump");
    EXPECT_EQ(Eval("(let ((f (thread-dump-function))) (set-thread-dump-function f) (gc) (eq? f (thread-dump-function)))"),
              "#t");
    Eval("(set-thread-dump-function (list 1 2 3))");
    Eval("(gc)");
    EXPECT_EQ(Eval("(thread-dump-function)"), "(1 2 3)");
}

TEST(StdoutArchiveProcedures, CaughtExceptionPrintsTheUsualReportAndGoesOn)
{
    const std::string printed = Eval(
        "(with-error-to-string (lambda ()"
        "  (caught-an-exception 'misc-error '(\"open-sound\" \"No such file: ~A\" (\"take.wav\") #f))"
        "  (display \"and on\" (current-error-port))))");
    EXPECT_NE(printed.find("In procedure open-sound: No such file: take.wav"), std::string::npos) << printed;
    EXPECT_NE(printed.find("and on"), std::string::npos) << printed;
}
