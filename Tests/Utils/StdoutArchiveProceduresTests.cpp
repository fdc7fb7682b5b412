// The archive's Scheme procedures, called from Scheme.
#include "Utils/StdoutArchive.h"

#include "Support/Diagnostics.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Support/SchemeEval.h"

#include <libguile.h>

namespace {

std::string EvalArchive(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, &PN::RegisterStdoutArchiveSchemeProcedures);
}

} // namespace

TEST(StdoutArchiveProcedures, FileNameIsFalseUntilOutputIsArchived)
{
    EXPECT_EQ(EvalArchive("(stdout-filename)"), "#f");
    PNTest::ScratchFolder dir;
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    const std::string session = dir.Path();
    EXPECT_EQ(PNTest::RunInChild([&] {
                  PN::RedirectStdoutToArchive(session, "version");
                  _exit(EvalArchive("(stdout-filename)") == session + "/stdout.txt" ? 0 : 1);
              }),
              0);
}

TEST(StdoutArchiveProcedures, ThreadDumpFunctionKeepsTheVeryValueThroughCollections)
{
#ifdef __SANITIZE_THREAD__
    // A collection stops the other threads with a signal, which the thread
    // sanitizer holds back from a thread waiting in a mutex: Guile's
    // finalizer thread, woken by the collection before, waits for the
    // collector's lock, and the collector gives up ("Signals delivery fails
    // constantly") now and then.
    GTEST_SKIP() << "forced collections need the collector's signals, which the thread sanitizer delays";
#endif
    EXPECT_EQ(EvalArchive("(thread-dump-function)"), "#f");
    EvalArchive("(define kept (lambda () 'dump)) (set-thread-dump-function kept)");
    EvalArchive("(set! kept #f) (gc) (gc)");
    EXPECT_EQ(EvalArchive("((thread-dump-function))"), "dump");
    EXPECT_EQ(EvalArchive("(let ((f (thread-dump-function))) (set-thread-dump-function f) (gc) (eq? f (thread-dump-function)))"),
              "#t");
    EvalArchive("(set-thread-dump-function (list 1 2 3))");
    EvalArchive("(gc)");
    EXPECT_EQ(EvalArchive("(thread-dump-function)"), "(1 2 3)");
}

TEST(StdoutArchiveProcedures, CaughtExceptionPrintsTheUsualReportAndGoesOn)
{
    const std::string printed = EvalArchive(
        "(with-error-to-string (lambda ()"
        "  (caught-an-exception 'misc-error '(\"open-sound\" \"No such file: ~A\" (\"take.wav\") #f))"
        "  (display \"and on\" (current-error-port))))");
    EXPECT_NE(printed.find("In procedure open-sound: No such file: take.wav"), std::string::npos) << printed;
    EXPECT_NE(printed.find("and on"), std::string::npos) << printed;
}
