// Files dropped on a wave view: text scripts, Ctrl drops, audio files opened
// after the drop as the multi-file behaviour says (asking when the scripts
// want), other files as documents; a wave view's own drag is refused.

#include "Engine/WaveViewEngine.h"
#include "Support/ToolkitPump.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/GLViewFileDropTarget.h"
#include "WinInterface/Panels/support/PanelFixture.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinWaveViewInterface.h"

#include <fstream>

using Strings = std::vector<std::string>;

namespace {

// The tests hand paths straight to a drop target, let the loop settle, and then compare the open
// documents, the recorded script calls and the message boxes with what the drop should cause. The
// drag flag is a global shared with the wave views, so TearDown clears it before the base class
// cleans up; a test that stopped early would otherwise leave later drops refused.
class Drop : public PNTest::PanelTest {
protected:
    void TearDown() override
    {
        PN::fileDragInProgress = false;
        PNTest::PanelTest::TearDown();
    }
};

// The first half of a row sets up the drop and the preferences, the second half holds what must
// follow. A null call means that no script call is compared for the row.
struct DropCase {
    const char* name;
    Strings files;
    bool control;
    bool alt;
    const char* behaviorPref;  // the "multi-file-behavior" symbol
    bool askOnlyWithAlt;       // "ask-multi-file-behavior-when-alt-pressed"
    const char* askAnswer;     // "ask-multi-file-behavior"'s answer
    bool asks;
    int newDocuments;
    // The one scripts' call expected, with "ID" for the target's number and
    // "NEW" for the new document's, paths relative to the folder.
    const char* call;
};

TEST_F(Drop, DropCasesReachTheScriptsOrOpenDocuments)
{
    // Where the question is asked, its answer beats the preference: "merge" with the answer
    // "append" calls load-append-files. With the Alt preference on and Alt up, nothing is asked
    // and "merge" applies, although a different answer is waiting. The Alt row drops b.wav before
    // a.wav to show that the order of the drop is kept.
    const DropCase cases[] = {
        {"one wav opens alone", {"a.wav"}, false, false, "merge", false, "\"append\"", false, 1, nullptr},
        {"two wavs ask and append", {"a.wav", "b.wav"}, false, false, "merge", false, "\"append\"", true, 1,
         "load-append-files NEW (\"a.wav\" \"b.wav\")"},
        {"Alt preference without Alt merges", {"a.wav", "b.wav"}, false, false, "merge", true, "\"append\"", false,
         1, "load-merge-files NEW (\"a.wav\" \"b.wav\")"},
        {"Alt preference with Alt asks", {"b.wav", "a.wav"}, false, true, "merge", true, "\"append-mark\"", true, 1,
         "load-append-files-mark NEW (\"b.wav\" \"a.wav\")"},
        {"a cancelled question opens nothing", {"a.wav", "b.wav"}, false, false, "merge", false, "#f", true, 0,
         nullptr},
        {"an unknown answer opens each", {"a.wav", "b.wav"}, false, false, "merge", false, "\"sideways\"", true, 2,
         nullptr},
        {"a text script with Ctrl", {"notes.txt"}, true, false, "merge", false, "#f", false, 0,
         "load-text-script ID \"notes.txt\""},
        {"a text script without Ctrl", {"notes.docx"}, false, false, "merge", false, "#f", false, 0,
         "load-text-script ID \"notes.docx\""},
        {"a wav with Ctrl is inserted", {"a.wav"}, true, false, "merge", false, "#f", false, 0,
         "drop-file ID \"a.wav\""},
        {"an unknown extension opens as a document", {"data.xyz"}, false, false, "merge", false, "#f", false, 0,
         "complete-family \"data.xyz\""},
    };
    MakeWav("a.wav");
    MakeWav("b.wav");
    // The stream is a temporary, so the file is written out and closed at the end of the
    // statement.
    for (const char* name : {"notes.txt", "notes.docx", "data.xyz"})
        std::ofstream(folder_ + "/" + name) << "text\n";
    PN::WinDocument* target = New();
    ASSERT_TRUE(target && target->GetEngine());
    const std::string id = std::to_string(target->GetID());

    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls recorded for the previous row would otherwise be counted in this one.
        scheme_.Clear();
        // The value is Scheme source, so the quote makes it the symbol 'merge and not a variable
        // to look up.
        SetPrefValue("multi-file-behavior", std::string("'") + c.behaviorPref);
        scheme_.SetPref("ask-multi-file-behavior-when-alt-pressed", c.askOnlyWithAlt);
        scheme_.SetReply("ask-multi-file-behavior", c.askAnswer);
        Strings paths;
        for (const std::string& file : c.files)
            paths.push_back(folder_ + "/" + file);
        const auto before = DocumentNumbers();

        PN::GLViewFileDropTarget dropTarget(nullptr, target->GetEngine());
        dropTarget.HandleDrop(paths, c.control, c.alt);
        // Audio files open after the drop has returned, so counting documents without settling the
        // loop would miss them.
        loop_->Settle();

        const auto after = DocumentNumbers();
        // The target is in both lists and cancels out.
        EXPECT_EQ(int(after.size()) - int(before.size()), c.newDocuments);
        EXPECT_EQ(scheme_.CallsOf("ask-multi-file-behavior").size(), c.asks ? 1u : 0u);
        EXPECT_TRUE(scheme_.CallsOf("set-pref").empty()) << "a drop never writes the preference";
        if (c.call) {
            std::string expected = c.call;
            // The first number stands for NEW, so the rows that use it rely on DocumentNumbers
            // listing the new document ahead of the target.
            const std::string newId = after.empty() ? "" : std::to_string(after.front());
            // The numbers go in before the folder does, so letters of the folder's path cannot be
            // taken for "ID" or "NEW".
            for (auto [from, to] : {std::pair<std::string, std::string>{"ID", id}, {"NEW", newId}})
                if (size_t at = expected.find(from); at != std::string::npos)
                    expected.replace(at, from.size(), to);
            for (const std::string& file : c.files)
                for (size_t at = expected.find("\"" + file); at != std::string::npos;
                     at = expected.find("\"" + file, at + folder_.size() + 2))
                    expected.insert(at + 1, folder_ + "/");
            // The name up to the first space selects the recorded calls; comparing with a
            // one-element list also rules out a second call.
            const std::string procedure = expected.substr(0, expected.find(' '));
            EXPECT_EQ(scheme_.CallsOf(procedure), Strings{expected});
        }
        // A Ctrl drop must stay with the target: it neither merges files nor opens one as a
        // document.
        if (c.control) {
            EXPECT_TRUE(scheme_.CallsOf("load-merge-files").empty() && scheme_.CallsOf("complete-family").empty());
        }
        // Back to the target alone.
        for (int number : DocumentNumbers())
            if (number != target->GetID())
                Close(PN::GetDocument(number));
    }
}

TEST_F(Drop, AScriptSourceAsksBeforeItLoads)
{
    const std::string script = folder_ + "/run-me.scm";
    std::ofstream(script) << "(define dropped-script-ran #t)\n";
    PN::WinDocument* target = New();
    ASSERT_TRUE(target);
    // The answer is queued before the drop, because the question comes up while the drop is being
    // handled.
    Answer({wxID_NO});
    PN::GLViewFileDropTarget dropTarget(nullptr, target->GetEngine());
    dropTarget.HandleDrop({script}, false, false);
    loop_->Settle();
    // Stops here if there is no box, since the next line reads the first one.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].message.find("is a Scheme script"), std::string::npos) << Boxes()[0].message;
    EXPECT_EQ(DocumentNumbers().size(), 1u);
}

TEST_F(Drop, AWaveViewsOwnDragIsRefused)
{
    MakeWav("a.wav");
    PN::WinDocument* target = New();
    ASSERT_TRUE(target);
    PN::fileDragInProgress = true;
    PN::GLViewFileDropTarget dropTarget(nullptr, target->GetEngine());
    // The source offers a copy, so a result of wxDragNone is the target's own refusal.
    EXPECT_EQ(dropTarget.OnEnter(1, 1, wxDragCopy), wxDragNone);
    EXPECT_EQ(dropTarget.OnDragOver(1, 1, wxDragCopy), wxDragNone);
    wxArrayString files;
    files.Add(wxString::FromUTF8(folder_ + "/a.wav"));
    EXPECT_FALSE(dropTarget.OnDropFiles(1, 1, files));
    loop_->Settle();
    EXPECT_EQ(DocumentNumbers().size(), 1u);
    // The same target accepts again once the flag is down, which shows that the flag is read at
    // each call and not kept from construction.
    PN::fileDragInProgress = false;
    EXPECT_EQ(dropTarget.OnDragOver(1, 1, wxDragCopy), wxDragCopy);
}

} // namespace
