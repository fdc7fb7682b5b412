// The scripts' document procedures: the SRFI-64 file beside this one, with
// the documents' framework up, and what Scheme alone cannot see (an engine's
// state after duplicate-document, a quit abandoned by a failed save, the
// process ending when no main loop runs).

#include "Engine/WaveViewEngine.h"
#include "InterfaceEngine/CursorPosition.h"
#include "Support/SchemeEval.h"
#include "Support/ToolkitPump.h"
#include "Utils/MCEnsemble.h"
#include "Win/WinDocumentProcedures.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/Panels/support/PanelFixture.h"
#include "WinInterface/WinDocument.h"

#include <wx/defs.h>
#include <wx/docview.h>

using Strings = std::vector<std::string>;

namespace {

// Lets the plain functions registered with Scheme reach the running fixture's loop. It is set only
// between SetUp and TearDown and is null otherwise, which makes test-settle do nothing.
PNTest::TestMainLoop* gLoop = nullptr;

void test_settle()
{
    if (gLoop)
        gLoop->Settle();
}

void test_close_all()
{
    // True forces the closing, so a document that refuses is closed anyway. Settling afterwards
    // lets work queued by the closing run before the script goes on.
    if (auto* manager = wxDocManager::GetDocumentManager())
        manager->CloseDocuments(true);
    test_settle();
}

void RegisterProcedures()
{
    PN::RegisterWinDocumentSchemeProcedures();
    // Static storage keeps the table valid after this function returns.
    static const PN::SchemeProcedure procedures[] = {PN_SCHEME_PROCEDURE("test-settle", test_settle),
                                                     PN_SCHEME_PROCEDURE("test-close-all", test_close_all)};
    PN::AddSchemeProcedures(procedures);
}

class DocumentProcedures : public PNTest::PanelTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the next line dereferences loop_. The trivial Eval
        // then takes the procedures' registration through its first pass before the test body
        // starts.
        PanelTest::SetUp();
        gLoop = &*loop_;
        Eval("#t");
    }
    void TearDown() override
    {
        // The pointer is cleared last, so the base class can still settle through it while closing
        // down, and no later call finds this test's loop.
        PanelTest::TearDown();
        gLoop = nullptr;
    }
    // An error escaping the code is answered with its key and arguments.
    std::string Eval(const std::string& code)
    {
        // Turning errors into text makes them visible to callers: "error: ..." differs from an
        // expected "0", and std::stoi throws on it.
        return PNTest::EvalWithPrimitives("(catch #t (lambda () " + code +
                                              ") (lambda (key . args) (format #f \"error: ~s ~s\" key args)))",
                                          RegisterProcedures);
    }
};

TEST_F(DocumentProcedures, SchemeTests)
{
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        MakeWav(name);
    // engine-calls holds the newest line first, hence the reverse. The space added to the name
    // keeps a procedure from matching a longer one that starts the same way. Each line is read as
    // Scheme data, so "do-save-document 3" becomes a list of a symbol and a number. The runner is
    // installed before the test file loads so that its counts can be read afterwards.
    PNTest::EvalWithPrimitives(R"(
        (use-modules (srfi srfi-1) (srfi srfi-64))
        (define test-folder ")" + folder_ + R"(")
        ;; The recorded calls of one procedure, oldest first, each as a list.
        (define (recorded-calls name)
          (filter-map (lambda (line)
                        (and (string-prefix? (string-append name " ") line)
                             (with-input-from-string line
                               (lambda () (let loop ((items '()))
                                            (let ((item (read)))
                                              (if (eof-object? item) (reverse items) (loop (cons item items)))))))))
                      (reverse engine-calls)))
        (define pn-runner (test-runner-simple))
        (test-runner-current pn-runner))",
                               RegisterProcedures);
    // Unexpected passes count as failures too. An error while loading gives text instead of a
    // number and so fails the comparison below.
    const std::string failures = Eval(R"((primitive-load ")" PN_PROCEDURES_SCM R"(")
        (+ (test-runner-fail-count pn-runner) (test-runner-xpass-count pn-runner)))");
    EXPECT_EQ(failures, "0") << "the failures are listed above";
}

TEST_F(DocumentProcedures, DuplicateCopiesTheEditState)
{
    PN::WinDocument* original = Open(MakeWav("a.wav"));
    ASSERT_TRUE(original && original->GetEngine());
    PN::WaveViewEngine* engine = original->GetEngine();
    PN::MCEnsemble selection(2, PN::Ensemble::FromRanges({PN::Range(100, 900)}));
    engine->SetSelection(selection);
    // The cursor stays inside the sound the engine has read so far.
    ASSERT_TRUE(PNTest::PumpUntil([&] {
        loop_->Settle();
        engine->SetCursorPosition(PN::CursorPosition(500, {0, 1}));
        return engine->GetCursorPosition().Position() == 500;
    }));
    const int copy = std::stoi(Eval("(duplicate-document)"));
    loop_->Settle();
    ASSERT_NE(copy, 0);
    ASSERT_NE(copy, original->GetID());
    PN::WinDocument* duplicate = PN::GetDocument(copy);
    ASSERT_TRUE(duplicate && duplicate->GetEngine());
    EXPECT_EQ(duplicate->GetEngine()->GetSelection(), engine->GetSelection());
    EXPECT_EQ(duplicate->GetEngine()->GetCursorPosition().Position(), 500);
    EXPECT_EQ(PN::DocumentIDs().size(), 2u);
}

TEST_F(DocumentProcedures, AFailedSaveAbandonsAWaitingQuit)
{
    PN::WinDocument* first = Open(MakeWav("a.wav"));
    PN::WinDocument* second = Open(MakeWav("b.wav"));
    ASSERT_TRUE(first && second);
    // Both documents are marked as changed, so neither can close without a question. One answer is
    // enough: the quit stops at the second document's save and never reaches the first.
    first->Modify(true);
    second->Modify(true);
    // The newest document is asked first; its save goes to the scripts.
    Answer({wxID_YES});
    bool quit = false;
    PN::CloseAllDocumentsThen([&] { quit = true; });
    loop_->Settle();
    ASSERT_EQ(CallsOf("do-save-document").size(), 1u);
    EXPECT_TRUE(PN::IsCloseAllInProgress());
    // Stands in for the scripts reporting the failed save. The quit still counts as in progress
    // until the loop settles, after which both documents remain and the callback has not run.
    Eval("(document-was-not-saved " + std::to_string(second->GetID()) + ")");
    EXPECT_TRUE(PN::IsCloseAllInProgress()) << "the report takes effect on the main loop";
    loop_->Settle();
    EXPECT_FALSE(PN::IsCloseAllInProgress());
    EXPECT_FALSE(quit);
    EXPECT_EQ(PN::DocumentIDs().size(), 2u);
    // Clears the marks so that closing the documents afterwards finds no unsaved changes to ask
    // about.
    first->Modify(false);
    second->Modify(false);
}

TEST_F(DocumentProcedures, QuitWithoutAMainLoopEndsTheProcess)
{
    // In this style the death test's child starts the test program afresh and runs this test from
    // its beginning, instead of continuing from a bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    New();
    EXPECT_EXIT(Eval("(quit-application)"), ::testing::ExitedWithCode(0), "");
    // Only the child process exited; the parent still has the document it opened.
    EXPECT_EQ(PN::DocumentIDs().size(), 1u);
}

} // namespace
