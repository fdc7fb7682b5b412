// The archive's Scheme procedures, called from Scheme.
#include "Utils/StdoutArchive.h"

#include "Support/Diagnostics.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <libguile.h>

namespace {

// Evaluates the forms of `code` at top level with the corvel-primitive
// procedures in scope; the last value as `display` writes it.
std::string Eval(const std::string& code)
{
    std::string text;
    PN::WithGuile([&] {
        static bool defined = [] {
            PN::RegisterStdoutArchiveSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            return true;
        }();
        (void)defined;
        SCM value = scm_c_eval_string(code.c_str());
        char* utf8 = scm_to_utf8_string(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~a"), scm_list_1(value)));
        text = utf8;
        free(utf8);
    });
    return text;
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
