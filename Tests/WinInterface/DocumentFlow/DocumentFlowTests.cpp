// The document flow: the framework started from the scripts' answers, what
// opens at launch, lists handed over before the flow is ready, the program's
// URLs, and closing everything with save prompts from the newest document down.

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Win/DocumentLaunch.h"
#include "Win/ProcessEntry.h"
#include "Win/SchemeUrl.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/Documents/support/DocumentFixture.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>
#include <wx/docview.h>
#include <wx/filehistory.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using Strings = std::vector<std::string>;

namespace {

// The first entry of the argument lists, in the place of argv[0]. The launch must pass over it:
// the case "nothing" has this entry alone and opens no document.
const char* const kProgram = "/usr/bin/peltrane";

// Runs the document flow against script procedures defined here, whose answers a test sets with
// Reply and whose calls it reads back with CallsOf. A test sets arguments and replies first and
// then calls Launch, because the flow asks the scripts while it starts.
class DocumentFlow : public PNTest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        unsetenv("PELTRANE_UPDATE_FEED");
        // A function-local static runs this once per process. The definitions stay in the
        // interpreter for the later tests, which change only the replies behind them.
        static bool defined = [] {
            // Replies are thunks, so that a test can make a procedure raise.
            PN::WithGuile([] {
                // The doubled parentheses in flow-reply matter: the inner call fetches a thunk,
                // the outer one runs it. Without a reply set, on-launch answers true, there are
                // two formats, and neither the last nor an untitled document is opened. The
                // procedures with a rest argument take any number of arguments and only record
                // them.
                scm_c_eval_string(R"(
                    (define (flow-reply name default) ((engine-reply name (lambda () default))))
                    (define (on-launch) (flow-reply "on-launch" #t))
                    (define (get-format-names-and-extensions)
                      (flow-reply "get-format-names-and-extensions" '(("WAV" . "wav") ("FLAC" . "flac"))))
                    (define (should-open-last-document) (flow-reply "should-open-last-document" #f))
                    (define (should-open-untitled-document) (flow-reply "should-open-untitled-document" #f))
                    (define (install-batch . args) (engine-record! "install-batch" args))
                    (define (install-effect-stack . args) (engine-record! "install-effect-stack" args))
                    (define (handle-prefs-url . args) (engine-record! "handle-prefs-url" args))
                    (define (handle-sendlogs-url . args) (engine-record! "handle-sendlogs-url" args)))");
            });
            return true;
        }();
        (void)defined;
        // The flow's state belongs to the process, so what an earlier test left is dropped before
        // the view class and a command line without files are set.
        PN::ResetDocumentFlow();
        PN::SetDocumentViewClass(CLASSINFO(PNTest::TestDocumentView));
        PN::SetCommandLineArguments({kProgram});
    }
    void TearDown() override
    {
        PN::UpdateCheck::Cleanup();
        DocumentTest::TearDown();
    }

    // A reply as a Scheme expression, given at the call.
    void Reply(const std::string& name, const std::string& expression)
    {
        scheme_.SetReply(name, "(lambda () " + expression + ")");
    }
    std::string MakeWav(const std::string& name)
    {
        const std::string path = folder_ + "/" + name;
        // Makes a mono tone of 0.05 seconds at 8000 Hz, which is 400 samples: small, but a real
        // audio file. The helper returns an empty text on success.
        EXPECT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", path, "synth", "0.05", "sine", "440"}),
                  "");
        return path;
    }
    // The open documents' titles, oldest first.
    static Strings Titles()
    {
        Strings titles;
        // The numbers come newest first, so putting each title at the front turns the order round.
        for (int number : PN::DocumentIDs())
            titles.insert(titles.begin(), std::string(PN::GetDocument(number)->GetUserReadableName().utf8_str()));
        return titles;
    }
    void Launch()
    {
        // The start-up only posts the decision about what to open; settling the loop carries it
        // out. Titles read before that would miss the launch's documents.
        PN::WinDocumentInit();
        loop_->Settle();
    }
};

TEST_F(DocumentFlow, WhatOpensAtLaunch)
{
    const std::string a = MakeWav("a.wav"), b = MakeWav("b.wav");
    const std::string gone = folder_ + "/gone.wav";
    // The recent files are listed newest first, so {gone, b, a} opens b once the deleted entry is
    // passed over. A program URL, a batch file or an effect stack does not count as a document:
    // the URL row still opens the last document and the batch row still gets its untitled one. In
    // the file URL %61 decodes to "a", giving a.wav.
    struct Case {
        const char* name;
        Strings arguments;
        const char* lastDocument;
        const char* untitled;
        Strings recent;
        Strings titles;
        Strings calls;
    } cases[] = {
        {"a file argument", {kProgram, a}, "#t", "#t", {b}, {"a.wav"}, {}},
        {"the last document, deleted entries skipped", {kProgram}, "#t", "#f", {gone, b, a}, {"b.wav"}, {}},
        {"untitled when no recent file exists", {kProgram}, "#t", "#f", {gone}, {"Untitled.wav"}, {}},
        {"untitled when asked", {kProgram}, "#f", "#t", {a}, {"Untitled.wav"}, {}},
        {"nothing", {kProgram}, "#f", "#f", {a}, {}, {}},
        {"a program URL only", {kProgram, "com.peltrane.prefs://x?k=v"}, "#t", "#f", {a}, {"a.wav"},
         {"handle-prefs-url ((\"k\" . \"v\"))"}},
        {"a batch file only", {kProgram, folder_ + "/job.PNBATCH"}, "#f", "#t", {}, {"Untitled.wav"},
         {"install-batch " + folder_ + "/job.PNBATCH"}},
        {"an effect stack only", {kProgram, folder_ + "/fx.stack"}, "#f", "#f", {}, {},
         {"install-effect-stack " + folder_ + "/fx.stack"}},
        {"options are skipped", {kProgram, "--console", "--x", b}, "#f", "#f", {}, {"b.wav"}, {}},
        {"a file URL from the desktop", {kProgram, "file://" + folder_ + "/%61.wav"}, "#f", "#f", {}, {"a.wav"}, {}},
    };
    for (const Case& c : cases) {
        // The rows share one process. The reset has to leave no document from the row before, or
        // its title would turn up in this row's list.
        PN::ResetDocumentFlow();
        scheme_.Clear();
        PN::SetCommandLineArguments(c.arguments);
        Reply("should-open-last-document", c.lastDocument);
        Reply("should-open-untitled-document", c.untitled);
        PN::WinDocumentInit();
        PN::SetRecentFiles(c.recent); // before the posted launch decision runs
        loop_->Settle();
        Strings titles = Titles();
        // "Untitled" may carry the process's running count.
        for (std::string& title : titles)
            if (title.rfind("Untitled", 0) == 0)
                title = "Untitled.wav";
        EXPECT_EQ(titles, c.titles) << c.name;
        Strings calls;
        // Calls are gathered procedure by procedure, not in the order they were made, so a row
        // with calls to several procedures would have to list them in this order.
        for (const char* name : {"handle-prefs-url", "install-batch", "install-effect-stack"})
            for (const std::string& call : CallsOf(name))
                calls.push_back(call);
        // write shows strings quoted: compare without the quotes around paths.
        for (std::string& call : calls)
            call.erase(std::remove(call.begin(), call.end(), '"'), call.end());
        // The expected text loses its quotes as well, since the URL row has them around key and
        // value: both sides become ((k . v)).
        Strings expected = c.calls;
        for (std::string& call : expected)
            call.erase(std::remove(call.begin(), call.end(), '"'), call.end());
        EXPECT_EQ(calls, expected) << c.name;
    }
}

TEST_F(DocumentFlow, ALoneDoubleDashIsAPath)
{
    // Arguments such as "--console" are skipped as options, but the bare dashes are tried as a
    // file. No such file exists, and the one box that results names it.
    PN::SetCommandLineArguments({kProgram, "--"});
    Launch();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].caption.find("\"--\""), std::string::npos) << boxes[0].caption;
}

TEST_F(DocumentFlow, ListsHandedOverBeforeTheFlowIsReadyOpenInOrderAndTheLaunchDecisionThenDoesNothing)
{
    const std::string a = MakeWav("a.wav"), b = MakeWav("b.wav"), c = MakeWav("c.wav");
    // The lists arrive as b and then a, so the expected order cannot come about through sorting by
    // name.
    PN::ReceiveArguments({kProgram, b});
    PN::ReceiveArguments({kProgram, a});
    EXPECT_EQ(PN::PendingArgumentLists().size(), 2u);
    EXPECT_TRUE(Titles().empty());
    // The command line's c.wav and the untitled document are both on offer here. Neither may open,
    // because the lists handed over earlier have already decided what the launch shows.
    PN::SetCommandLineArguments({kProgram, c});
    Reply("should-open-untitled-document", "#t");
    Launch();
    EXPECT_EQ(Titles(), (Strings{"b.wav", "a.wav"}));
    EXPECT_TRUE(PN::PendingArgumentLists().empty());
    // Ready now: the next list opens at once.
    PN::ReceiveArguments({kProgram, c, "com.peltrane.sendlogs://x?a=1"});
    // There is no settling in between: the list must have been opened, and its URL passed on, by
    // the time ReceiveArguments returns.
    EXPECT_EQ(Titles(), (Strings{"b.wav", "a.wav", "c.wav"}));
    EXPECT_EQ(CallsOf("handle-sendlogs-url"), Strings{"handle-sendlogs-url ((\"a\" . \"1\"))"});
}

TEST_F(DocumentFlow, TheFormatTableAndTemplatesComeFromTheScripts)
{
    // The combined template comes first. It joins the filters of the formats and takes the first
    // one's extension: wav and flac give "*.wav;*.flac" with "wav". When the scripts fail, it
    // remains alone, with an empty filter and still "wav".
    struct Case {
        const char* name;
        const char* reply;
        std::vector<std::array<std::string, 3>> templates; // description, filter, extension
    } cases[] = {
        {"two formats", "'((\"WAV\" . \"wav\") (\"FLAC\" . \"flac\"))",
         {{"All Audio Files", "*.wav;*.flac", "wav"}, {"WAV", "*.wav", "wav"}, {"FLAC", "*.flac", "flac"}}},
        {"a failing call", "(error \"no formats\")", {{"All Audio Files", "", "wav"}}},
    };
    for (const Case& c : cases) {
        // The reset must also drop the templates of the row before, or the failing row would find
        // three where it expects one.
        PN::ResetDocumentFlow();
        Reply("get-format-names-and-extensions", c.reply);
        Launch();
        std::vector<std::array<std::string, 3>> templates;
        for (wxDocTemplate* t : wxDocManager::GetDocumentManager()->GetTemplatesVector()) {
            templates.push_back({std::string(t->GetDescription().utf8_str()), std::string(t->GetFileFilter().utf8_str()),
                                 std::string(t->GetDefaultExtension().utf8_str())});
            EXPECT_EQ(t->GetDocumentName(), "Audio Doc") << c.name;
            EXPECT_EQ(t->GetViewName(), "Audio View") << c.name;
            EXPECT_TRUE(t->IsVisible()) << c.name;
        }
        EXPECT_EQ(templates, c.templates) << c.name;
        // The format table has no entry for the combined template, so it is one shorter: 3
        // templates give 2 formats, and 1 gives 0.
        EXPECT_EQ(PN::FormatTable().size(), c.templates.size() - 1) << c.name;
    }
}

TEST_F(DocumentFlow, AnErrorInOnLaunchEndsThroughTheStartUpErrorBox)
{
    // This style starts the test program afresh for the child instead of continuing in a bare
    // fork, where other threads' locks could stay held for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Reply("on-launch", "(error \"broken scripts\")");
    EXPECT_EXIT(PN::WinDocumentInit(), testing::ExitedWithCode(1), "Error initializing Peltrane:(.|\n)*broken scripts");
}

TEST_F(DocumentFlow, ProgramURLsHandTheirQueryToTheScripts)
{
    // In the first row "b" has no "=" and is dropped, the second "a" replaces the first, and "c="
    // stays with an empty value. In the second row keys and values are both decoded, and "e"
    // followed by the bytes CC 81 becomes the single character C3 A9. The prefix must match
    // exactly: capitals, a single slash or a leading space mean the text is not handled.
    struct Case {
        std::string text;
        bool handled;
        std::string call;
    } cases[] = {
        {"com.peltrane.prefs://x?a=1&b&a=2&c=", true, R"(handle-prefs-url (("a" . "2") ("c" . "")))"},
        {"com.peltrane.sendlogs://send?to=a%20b&e%CC%81=caf%C3%A9", true,
         "handle-sendlogs-url ((\"to\" . \"a b\") (\"\xC3\xA9\" . \"caf\xC3\xA9\"))"},
        {"com.peltrane.prefs://", true, "handle-prefs-url ()"},
        {"COM.PELTRANE.PREFS://x?a=1", false, ""},
        {"com.peltrane.prefs:/x?a=1", false, ""},
        {" com.peltrane.sendlogs://x?a=1", false, ""},
    };
    for (const Case& c : cases) {
        scheme_.Clear();
        EXPECT_EQ(PN::HandleSchemeUrl(c.text), c.handled) << c.text;
        // The whole record is compared, so a refused text must not have reached any recorded
        // procedure.
        const Strings calls = scheme_.Calls();
        EXPECT_EQ(calls, c.handled ? Strings{c.call} : Strings{}) << c.text;
    }
    // "A" followed by the combining ring CC 8A becomes one character, C3 85, and %2F becomes a
    // slash.
    EXPECT_EQ(PN::UnescapeUrlComponent("A%CC%8A%2F"), "\xC3\x85/") << "decoded to NFC";
}

// Starts each test with two open, modified documents, the older one opened first. With the default
// replies the launch opens nothing, so these two are the only ones. A test queues its answers to
// the prompts, calls Start, and then compares the prompts, the documents left and how often the
// continuation ran.
class CloseAll : public DocumentFlow {
protected:
    void SetUp() override
    {
        DocumentFlow::SetUp();
        Launch();
        older_ = Open(MakeWav("older.wav"));
        newer_ = Open(MakeWav("newer.wav"));
        ASSERT_TRUE(older_ && newer_);
        olderNumber_ = older_->GetID();
        newerNumber_ = newer_->GetID();
        older_->Modify(true);
        newer_->Modify(true);
        // Opening may have left calls in the record; a test that counts the save calls has to
        // begin from none.
        scheme_.Clear();
    }
    // The save prompts shown so far, by the document they named.
    Strings Prompted() const
    {
        // A box that names neither document is returned with its full message, so an unexpected
        // one shows up in the failure text.
        Strings names;
        for (const auto& box : Boxes())
            names.push_back(box.message.find("newer.wav") != std::string::npos   ? "newer"
                            : box.message.find("older.wav") != std::string::npos ? "older"
                                                                                 : box.message);
        return names;
    }
    void Start()
    {
        // The continuation counts instead of setting a flag, so running twice would show as 2.
        PN::CloseAllDocumentsThen([this] { ++continued_; });
        loop_->Settle();
    }

    // The fixture does not own these. Once a close-all has gone through, the documents are closed
    // and the pointers must not be used.
    PN::WinDocument* older_ = nullptr;
    PN::WinDocument* newer_ = nullptr;
    int olderNumber_ = 0;
    int newerNumber_ = 0;
    int continued_ = 0;
};

TEST_F(CloseAll, DiscardingPromptsTheNewestFirstAndRunsTheContinuation)
{
    // One answer for each prompt, in the order they appear; wxID_NO discards the changes.
    Answer({wxID_NO, wxID_NO});
    Start();
    EXPECT_EQ(Prompted(), (Strings{"newer", "older"}));
    EXPECT_EQ(PN::CountDocuments(), 0);
    EXPECT_EQ(continued_, 1);
    EXPECT_FALSE(PN::IsCloseAllInProgress());
}

// Quit pressed again while the first question is up: nothing is asked
// twice, and the continuation runs once.
TEST_F(CloseAll, AskedForAgainWhileAskingGoesOnAlone)
{
    Answer({wxID_NO, wxID_NO});
    // Both requests add to the same counter, so a final 1 shows that just one of the two
    // continuations ran.
    WhileAsked([this] { PN::CloseAllDocumentsThen([this] { ++continued_; }); });
    Start();
    EXPECT_EQ(Prompted(), (Strings{"newer", "older"}));
    EXPECT_EQ(PN::CountDocuments(), 0);
    EXPECT_EQ(continued_, 1);
    EXPECT_FALSE(PN::IsCloseAllInProgress());
}

// An export of the asked document that ends while its question is up (its
// report was still queued when Quit came) neither asks again nor abandons;
// each case in a fixture of its own.
class CloseAllWhileAnExportEnds : public CloseAll, public testing::WithParamInterface<bool> {};

TEST_P(CloseAllWhileAnExportEnds, ChangesNothing)
{
    const bool exported = GetParam();
    Answer({wxID_NO, wxID_NO});
    WhileAsked([this, exported] {
        // Either end of the export arrives while the close-all is waiting for an answer, not for a
        // save. The document must not take it as the result of a save asked for by the prompt.
        if (exported)
            newer_->WasSaved(folder_ + "/newer.flac", true);
        else
            newer_->WasNotSaved();
    });
    Start();
    EXPECT_EQ(Prompted(), (Strings{"newer", "older"}));
    EXPECT_EQ(PN::CountDocuments(), 0);
    EXPECT_EQ(continued_, 1);
    EXPECT_FALSE(PN::IsCloseAllInProgress());
}

INSTANTIATE_TEST_SUITE_P(ExportedOrFailed, CloseAllWhileAnExportEnds, testing::Bool());

TEST_F(CloseAll, CancellingKeepsEveryDocumentAndDropsTheContinuation)
{
    // One answer is enough: cancelling at the newest document means the older one is never asked
    // about.
    Answer({wxID_CANCEL});
    Start();
    EXPECT_EQ(Prompted(), (Strings{"newer"}));
    EXPECT_EQ(PN::CountDocuments(), 2);
    EXPECT_EQ(continued_, 0);
    EXPECT_FALSE(PN::IsCloseAllInProgress());
}

TEST_F(CloseAll, ASaveThatFailsAbandonsAndOneThatCompletesGoesOn)
{
    // The failure has to come first, because it leaves both documents open for the second pass;
    // the completed save ends with none.
    for (bool saved : {false, true}) {
        Answer({wxID_YES, wxID_NO});
        Start();
        // Answering yes only starts the save. Its result comes later through WasSaved or
        // WasNotSaved, which the test calls itself, so until then the close-all must stay in
        // progress with both documents open.
        ASSERT_EQ(CallsOf("do-save-document").size(), 1u) << saved;
        EXPECT_TRUE(PN::IsCloseAllInProgress()) << "waiting for the save";
        EXPECT_EQ(PN::CountDocuments(), 2);
        if (!saved) {
            newer_->WasNotSaved();
            loop_->Settle();
            EXPECT_FALSE(PN::IsCloseAllInProgress());
            EXPECT_EQ(PN::CountDocuments(), 2);
            EXPECT_EQ(continued_, 0);
            // Without this the next pass would count two save calls where it expects one.
            scheme_.Clear();
        } else {
            newer_->WasSaved(folder_ + "/newer.wav", false);
            loop_->Settle();
            // Only the latest prompt is compared, so those of the failed pass do not matter here.
            EXPECT_EQ(Prompted().back(), "older");
            EXPECT_EQ(PN::CountDocuments(), 0);
            EXPECT_EQ(continued_, 1);
        }
    }
}

// Quit while an export of an unmodified document runs: nothing is closed
// until its end; a finished export lets the close-all go on, a failed one
// abandons it (the user has its message, and the document).
TEST_F(CloseAll, AnExportUnderWayIsWaitedFor)
{
    for (bool exported : {false, true}) {
        SCOPED_TRACE(exported);
        // With nothing modified there is no reason for a save prompt, so the export alone can hold
        // up the close-all.
        older_->Modify(false);
        newer_->Modify(false);
        // The call returns false because the export has only been started; its end is reported
        // separately below.
        ASSERT_FALSE(newer_->OnSaveDocument(wxString::FromUTF8(folder_ + "/newer.flac")));
        ASSERT_TRUE(newer_->IsSaveInProgress());
        Start();
        EXPECT_TRUE(Prompted().empty());
        // Stop here when it did not wait: the documents are gone then.
        ASSERT_TRUE(PN::IsCloseAllInProgress()) << "waiting for the export";
        EXPECT_EQ(PN::CountDocuments(), 2);
        EXPECT_EQ(continued_, 0);
        if (exported)
            newer_->WasSaved(folder_ + "/newer.flac", true);
        else
            newer_->WasNotSaved();
        loop_->Settle();
        EXPECT_FALSE(PN::IsCloseAllInProgress());
        // A failed export leaves 2 documents and a count of 0, ready for the second pass; a
        // finished one leaves 0 documents and a count of 1.
        EXPECT_EQ(PN::CountDocuments(), exported ? 0 : 2);
        EXPECT_EQ(continued_, exported ? 1 : 0);
    }
}

TEST_F(CloseAll, TheUpdateCheckerMayShutDownOnlyWithoutUnsavedDocuments)
{
    // The question is asked on a second thread while this one keeps the loop running, so a
    // callback that needs the main loop can be answered; joining at once would block that. -1
    // stands for no answer yet, as the callback gives 0 or 1. The thread writes to a local
    // variable, so it must be joined before the lambda returns.
    auto askFromAnotherThread = [this] {
        std::atomic<int> answer{-1};
        std::thread asker([&] { answer = PN::CanShutdownCallback(); });
        loop_->RunUntil([&] { return answer != -1; });
        asker.join();
        return answer.load();
    };
    EXPECT_EQ(askFromAnotherThread(), 0);
    older_->Modify(false);
    newer_->Modify(false);
    EXPECT_EQ(askFromAnotherThread(), 1);
}

} // namespace
