// The format table's lookups and the registry of open documents: numbering,
// the current document as the scripts hear of it, the newest-first walks, and
// the scripts' floating frames following the documents.

#include "Corvel/Windows/CorvelFrame.h"
#include "Support/LogCapture.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/Documents/support/DocumentFixture.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/frame.h>

#include <atomic>
#include <thread>

using Strings = std::vector<std::string>;

namespace {

TEST(FileTypes, LookupsTakeTheFirstRowAndLowerCaseTheirArgument)
{
    // AIFF has two rows: as a format it yields the first row's aif, while as an extension it is
    // lowered to aiff and finds the second row.
    PN::SetFormatTable({{"AIFF", "aif"}, {"AIFF", "aiff"}, {"WAV", "wav"}, {"MP3", "mp3"}});
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    } cases[] = {
        {"extension of a two-row format", PN::ExtensionForFileFormat("AIFF"), "aif"},
        {"capitals find the second row", PN::FileFormatForExtension("AIFF"), "AIFF"},
        {"mixed case", PN::FileFormatForExtension("Wav"), "WAV"},
        {"unknown extension", PN::FileFormatForExtension("ogg"), ""},
        {"format names compare exactly", PN::ExtensionForFileFormat("wav"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(PN::OpenableFileExtensions(), (Strings{"aif", "aiff", "wav", "mp3"}));
}

TEST(FileTypes, OnlyTheLastComponentsExtensionMakesAudio)
{
    // Both kinds of slash end a component. In C:\my.wav\take the last component is take, so the
    // .wav before it does not count.
    PN::SetFormatTable({{"WAV", "wav"}});
    struct Case {
        const char* path;
        bool audio;
    } cases[] = {
        {"/music/take.wav", true}, {"/music/TAKE.WAV", true},     {"/music/take", false},
        {"/my.wav/take", false},   {"C:\\my.wav\\take", false},   {"/music/take.wav.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::IsFileTypeAudio(c.path), c.audio) << c.path;
}

TEST(FileTypes, LookupsBeforeStartUpWarnEachTime)
{
    // An empty table is what the lookups take for the time before start-up: they warn and return
    // nothing found.
    PN::SetFormatTable({});
    PNTest::LogCapture log;
    EXPECT_TRUE(PN::OpenableFileExtensions().empty());
    EXPECT_TRUE(PN::OpenableFileExtensions().empty());
    EXPECT_FALSE(PN::IsFileTypeAudio("a.wav"));
    EXPECT_EQ(PN::FileFormatForExtension("wav"), "");
    EXPECT_EQ(PN::ExtensionForFileFormat("WAV"), "");
    // OpenableFileExtensions was called twice and must have warned twice, which shows that the
    // warning is not limited to the first call.
    int warnings = 0;
    for (const auto& [level, line] : log.Lines())
        warnings += level == PN::LogLevel::Warn && line.find("OpenableFileExtensions called before init.") != std::string::npos;
    EXPECT_EQ(warnings, 2);
    for (const char* text : {"IsFileTypeAudio called before init.", "FileFormatForExtension called before init.",
                             "ExtensionForFileFormat called before init."})
        EXPECT_TRUE(log.Has(PN::LogLevel::Warn, text)) << text;
}

class Registry : public PNTest::DocumentTest {};

TEST_F(Registry, NumbersAreNeverReused)
{
    PN::WinDocument* first = New();
    PN::WinDocument* second = New();
    ASSERT_TRUE(first && second);
    // Earlier tests in the process may have used numbers, so the expected ones are relative to the
    // first document.
    const int one = first->GetID();
    EXPECT_EQ(second->GetID(), one + 1);
    Close(first);
    PN::WinDocument* third = New();
    ASSERT_TRUE(third);
    // If the first is 7 and the second 8, the third is 9 although 7 is free again; 7 itself now
    // finds nothing.
    EXPECT_EQ(third->GetID(), one + 2);
    EXPECT_EQ(PN::GetDocument(one), nullptr);
    EXPECT_EQ(PN::EngineForDocument(one), nullptr);
}

TEST_F(Registry, ZeroNamesTheCurrentDocument)
{
    // With no document open, 0 has nothing to stand for and both lookups give null.
    EXPECT_EQ(PN::GetDocument(0), nullptr);
    EXPECT_EQ(PN::EngineForDocument(0), nullptr);
    PN::WinDocument* document = New();
    ASSERT_TRUE(document);
    EXPECT_EQ(PN::CurrentDocumentID(), document->GetID());
    EXPECT_EQ(PN::GetDocument(0), document);
    ASSERT_NE(document->GetEngine(), nullptr);
    EXPECT_EQ(PN::EngineForDocument(0), document->GetEngine());
    EXPECT_EQ(PN::CurrentEngine(), document->GetEngine());
    Close(document);
    EXPECT_EQ(PN::GetDocument(0), nullptr);
    EXPECT_EQ(PN::EngineForDocument(0), nullptr);
    EXPECT_EQ(PN::CurrentDocument(), nullptr);
}

TEST_F(Registry, TheScriptsHearOfEachChangeOnce)
{
    PN::WinDocument* first = New();
    PN::WinDocument* second = New();
    ASSERT_TRUE(first && second);
    const std::string a = std::to_string(first->GetID()), b = std::to_string(second->GetID());
    // Opening the two documents made announcements of its own; the record starts afresh with the
    // second one current.
    scheme_.Clear();
    PN::SetCurrentDocument(second->GetID()); // already current
    PN::SetCurrentDocument(first->GetID());
    PN::SetCurrentDocument(first->GetID());
    Close(first);
    PN::SetCurrentDocument(second->GetID());
    // Five steps leave three calls. Setting the document that is already current is silent both
    // times, and closing the current one announces 0 instead of moving on to the other open
    // document.
    EXPECT_EQ(CallsOf("current-document-changed"),
              (Strings{"current-document-changed " + a, "current-document-changed 0", "current-document-changed " + b}));
}

TEST_F(Registry, WalksGoFromTheNewestDown)
{
    std::vector<PN::WinDocument*> documents;
    for (int i = 0; i < 5; ++i)
        documents.push_back(New());
    Close(documents[2]);
    Close(documents[3]);
    const int one = documents[0]->GetID();
    // The five numbers run from one to one + 4. Closing the third and fourth leaves a gap in the
    // middle that the walk has to step over.
    EXPECT_EQ(PN::DocumentIDs(), (std::vector<int>{one + 4, one + 1, one}));
    EXPECT_EQ(PN::CountDocuments(), 3);
    EXPECT_FALSE(PN::HasUnsavedDocuments());
    EXPECT_EQ(PN::CanShutdownCallback(), 1);
    documents[1]->Modify(true);
    EXPECT_TRUE(PN::HasUnsavedDocuments());
    // The update checker asks from its own thread; the main thread answers.
    std::atomic<int> answer{-1};
    std::thread checker([&] { answer = PN::CanShutdownCallback(); });
    // The loop must run here before the join: the checker waits for an answer that only this
    // thread can give, so joining first would block both. The start value -1 is neither of the two
    // answers, 1 for yes and 0 for no.
    EXPECT_TRUE(loop_->RunUntil([&] { return answer != -1; }));
    checker.join();
    EXPECT_EQ(answer, 0);
    // With the flag cleared, closing the document later has no changes to ask about.
    documents[1]->Modify(false);
}

TEST_F(Registry, FloatingFramesFollowTheNewestOtherDocumentAndSheetsStay)
{
    PN::WinDocument* first = New();
    PN::WinDocument* second = New();
    PN::WinDocument* third = New();
    ASSERT_TRUE(first && second && third);
    SCM delegate = SCM_BOOL_F;
    // Scheme values are made inside Guile mode, so the delegate is evaluated there and handed out
    // through the captured variable.
    PN::WithGuile([&] { delegate = scm_c_eval_string("(lambda (message) #t)"); });
    auto* palette = new PN::CorvelFrame("palette", false, true, true, false, delegate);
    auto* sheet = new PN::CorvelFrame("sheet", false, true, true, false, delegate);
    sheet->SetSheet(true);
    wxWindow* firstFrame = PN::GetWinDocumentView(first)->DocumentFrame();
    wxWindow* thirdFrame = PN::GetWinDocumentView(third)->DocumentFrame();
    // The palette hangs on the newest document, which is closed next, and the sheet on the one
    // before it.
    palette->Reparent(thirdFrame);
    sheet->Reparent(PN::GetWinDocumentView(second)->DocumentFrame());

    Close(third); // its window hands the frames on before it goes
    // Left on the third window, the palette would be destroyed with it as a child. It goes to the
    // second document, the newest one remaining.
    EXPECT_EQ(palette->GetParent(), PN::GetWinDocumentView(second)->DocumentFrame());
    EXPECT_FALSE(palette->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    EXPECT_EQ(sheet->GetParent(), PN::GetWinDocumentView(second)->DocumentFrame());

    sheet->SetSheet(false);
    sheet->Reparent(firstFrame);
    // The argument names the document that receives the frames: the palette leaves the second
    // window for the first.
    PN::ReparentFloatingWindows(first->GetID());
    EXPECT_EQ(palette->GetParent(), firstFrame);
    // Top-level windows are freed through Destroy, which lets the toolkit finish their pending
    // events first.
    palette->Destroy();
    sheet->Destroy();
}

} // namespace
