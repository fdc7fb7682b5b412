// A document's life through the framework: naming new documents, opening a
// file (or a family the scripts assemble) through its engine with the boxes
// of a failure, saving through the scripts and finishing when they report,
// reverting, and Scheme sources that only run when asked.

#include "Support/FullFolder.h"
#include "Support/RunTool.h"
#include "Utils/CacheFolder.h"
#include "Utils/FileUtils.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/Documents/support/DocumentFixture.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/WinDocument.h"

#include <wx/defs.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using Strings = std::vector<std::string>;

namespace {

class Document : public PNTest::DocumentTest {
protected:
    // A short stereo sine made by sox.
    std::string MakeWav(const std::string& name, const char* seconds = "0.2")
    {
        const std::string path = folder_ + "/" + name;
        // At 44100 Hz the default 0.2 s gives 8820 frames. A second call with the same name
        // replaces the file, which the revert test uses to change it.
        EXPECT_EQ(PNTest::MakeFixture(
                      {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", seconds, "sine", "440"}),
                  "");
        return path;
    }
    static std::string N(const PN::WinDocument* document) { return std::to_string(document->GetID()); }
    static std::string Title(const PN::WinDocument* document) { return std::string(document->GetUserReadableName().utf8_str()); }
};

TEST_F(Document, NewDocumentsAreNumberedUntitledWithTheDefaultExtension)
{
    PN::WinDocument* first = New();
    ASSERT_TRUE(first);
    // The counter belongs to the process: find where this run of it starts.
    int k = 1;
    // Number 1 carries no digit, so k stays 1 for it. Otherwise k is read from the title:
    // "Untitled 4.wav" gives 4.
    if (Title(first) != "Untitled.wav") {
        ASSERT_EQ(std::sscanf(Title(first).c_str(), "Untitled %d.wav", &k), 1) << Title(first);
    }
    auto name = [](int n) { return n == 1 ? std::string("Untitled") : "Untitled " + std::to_string(n); };
    PN::WinDocument* second = New();
    EXPECT_EQ(Title(second), name(k + 1) + ".wav");
    Close(second);
    // The number of the closed document is not given out again: with k = 4 the second is Untitled
    // 5 and the third Untitled 6.
    PN::WinDocument* third = New();
    EXPECT_EQ(Title(third), name(k + 2) + ".wav");
    scheme_.SetReply("get-default-type", "\"OGG\"");
    // The title has no extension for this default type, yet the count goes on: with k = 4 this is
    // plain "Untitled 7".
    EXPECT_EQ(Title(New()), name(k + 3));
    EXPECT_TRUE(CallsOf("complete-family").empty()) << "a new document is never a family";
}

TEST_F(Document, TheSaveFormatKeepsItsLastNameAndRefreshesWhenAsked)
{
    PN::WinDocument* document = New();
    ASSERT_TRUE(document);
    // Without a file name there is no extension to look up, so the type name is empty, but saving
    // in place is still allowed.
    document->SetFilename(wxString());
    EXPECT_TRUE(document->CanSaveInPlace()) << "a document without a file name";
    EXPECT_EQ(document->TypeName(), "");
    int refreshes = 0;
    document->SetRefreshHook([&] { ++refreshes; });
    document->SetSaveFormat("FLAC", false);
    // The empty name leaves FLAC standing and still refreshes. The call before it passes false and
    // does not, so the hook has run once.
    document->SetSaveFormat("", true);
    EXPECT_EQ(document->SaveFormat(), "FLAC");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Document, AFileOpensThroughItsEngineAndBecomesCurrent)
{
    const std::string path = MakeWav("take.wav");
    PN::WinDocument* document = Open(path);
    ASSERT_TRUE(document);
    ASSERT_NE(document->GetEngine(), nullptr);
    // One announcement for the whole opening, made with the new document's number.
    EXPECT_EQ(CallsOf("current-document-changed"), (Strings{"current-document-changed " + N(document)}));
    EXPECT_EQ(CallsOf("complete-family"), (Strings{"complete-family \"" + path + "\""}));
    EXPECT_EQ(document->TypeName(), "WAV");
    EXPECT_TRUE(document->CanSaveInPlace());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Document, AnUnreadableFileShowsWhyAndSpendsItsNumber)
{
    const std::string wav = MakeWav("whole.wav", "1");
    // The bytes of a good file are kept so that one case can be cut short. A WAV file has 12 bytes
    // of RIFF header and 8 of chunk header before the format data, so a cut at 30 ends within that
    // data.
    std::string bytes;
    {
        std::ifstream in(wav, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"foreign.wav", "This is plain text and no sound at all.\n"},
        {"truncated.wav", bytes.substr(0, 30)},
    };
    for (const Case& c : cases) {
        const std::string path = folder_ + "/" + c.name;
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the file is opened.
        std::ofstream(path, std::ios::binary) << c.content;
        scheme_.Clear();
        const int before = PN::CountDocuments();
        EXPECT_EQ(Open(path), nullptr) << c.name;
        EXPECT_EQ(PN::CountDocuments(), before) << c.name;
        ASSERT_FALSE(Boxes().empty()) << c.name;
        const PNTest::ShownBox box = Boxes().back();
        EXPECT_EQ(box.caption, std::string("The document \"") + c.name + "\" could not be opened");
        const std::string lead = "Couldn't open the file. It may be corrupt or a file format that Peltrane doesn't recognize.\n";
        // Only the start is compared, because the rest is the engine's own text and differs
        // between the two files.
        EXPECT_EQ(box.message.compare(0, lead.size(), lead), 0) << box.message;
        EXPECT_GT(box.message.size(), lead.size()) << c.name << ": the engine's message follows";
        const Strings closed = CallsOf("document-closed");
        ASSERT_EQ(closed.size(), 1u) << c.name;
        EXPECT_TRUE(CallsOf("current-document-changed").empty()) << c.name;
        // Open returned null, so the number is known only from the notification: "document-closed
        // 12" gives 12.
        const int spent = std::stoi(closed[0].substr(std::string("document-closed ").size()));
        EXPECT_EQ(PN::GetDocument(spent), nullptr);
        EXPECT_EQ(New()->GetID(), spent + 1) << "the failed number is not used again";
    }
}

TEST_F(Document, NoRoomForTheCacheShowsTheDiskSpaceTextAndLosesNothing)
{
    PNTest::FullFolder full;
    if (full.Path().empty()) {
        GTEST_SKIP() << "no full file system for the cache: " << full.Why();
    }
    // Creating a file has to fail, and with ENOSPC: a folder that is closed for another reason,
    // such as its permissions, would not test the lack of space.
    const int probe = open((full.Path() + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_LT(probe, 0) << "the folder has room";
    ASSERT_EQ(errno, ENOSPC);

    const std::string path = MakeWav("take.wav");
    const std::string bytes = PNTest::ReadFile(path);
    const int before = PN::CountDocuments();
    scheme_.Clear();
    // Puts the old cache folder back even when an ASSERT leaves the test early. It must be built
    // before the folder is changed, because it reads the old path when it is made.
    struct CacheFolderScope {
        std::string kept = PN::CacheFolder();
        ~CacheFolderScope() { PN::SetCacheFolder(kept); }
    } scope;
    PN::SetCacheFolder(full.Path());
    EXPECT_EQ(Open(path), nullptr);
    // Restored here as well, since the last check opens the same file with room for its cache; the
    // destructor then sets the same path again.
    PN::SetCacheFolder(scope.kept);

    EXPECT_EQ(PN::CountDocuments(), before);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "The document \"take.wav\" could not be opened");
    EXPECT_EQ(Boxes()[0].message, "The cache file could not be allocated. There may not be enough free space on your "
                                  "hard disk to load this file.");
    EXPECT_EQ(CallsOf("document-closed").size(), 1u);
    EXPECT_TRUE(CallsOf("current-document-changed").empty());
    // Compared inside EXPECT_TRUE so that a difference does not print the whole audio file.
    EXPECT_TRUE(PNTest::ReadFile(path) == bytes) << "the file is untouched";
    ASSERT_NE(Open(path), nullptr) << "with room again it opens";
}

TEST_F(Document, AFamilyLoadsItsFilesAndTakesItsName)
{
    const std::string a = MakeWav("part1.wav"), b = MakeWav("part2.wav");
    // The reply is a Scheme list with the family's name first and its files after it. Only the
    // files go on to load-merge-files.
    scheme_.SetReply("complete-family", "(list \"Session\" \"" + a + "\" \"" + b + "\")");
    PN::WinDocument* document = Open(a);
    ASSERT_TRUE(document);
    EXPECT_EQ(CallsOf("load-merge-files"),
              (Strings{"load-merge-files " + N(document) + " (\"" + a + "\" \"" + b + "\")"}));
    EXPECT_EQ(Title(document), "Session");
    // The family has no file of its own: its name is joined to the folder of its parts.
    EXPECT_EQ(std::string(document->GetFilename().utf8_str()), folder_ + "/Session");

    scheme_.SetReply("load-merge-files", "#f");
    EXPECT_EQ(Open(b), nullptr) << "a family the scripts cannot load fails";
}

TEST_F(Document, SavesGoToTheScriptsWithTheLastMatchingFormat)
{
    // AIFF and AIFC share the extension aif, so the row that is chosen shows: a save takes the
    // last match, AIFC, while the type name takes the first, AIFF.
    PN::SetFormatTable({{"WAV", "wav"}, {"AIFF", "aif"}, {"AIFC", "aif"}});
    PN::WinDocument* document = Open(MakeWav("take.wav"));
    ASSERT_TRUE(document);
    struct Case {
        std::string path;
        std::string call; // empty: refused with a box
    } cases[] = {
        {folder_ + "/Loud.WAV", "do-save-document " + N(document) + " \"" + folder_ + "/Loud.WAV\" \"WAV\" #f"},
        {folder_ + "/take.aif", "do-save-document " + N(document) + " \"" + folder_ + "/take.aif\" \"AIFC\" #f"},
        {folder_ + "/take.xyz", ""},
    };
    for (const Case& c : cases) {
        scheme_.Clear();
        const size_t boxes = Boxes().size();
        // The result is false even for a save that has started, since the outcome comes later
        // through WasSaved or WasNotSaved.
        EXPECT_FALSE(document->DoSaveDocument(wxString::FromUTF8(c.path)));
        if (c.call.empty()) {
            EXPECT_TRUE(CallsOf("do-save-document").empty()) << c.path;
            EXPECT_FALSE(document->IsSaveInProgress()) << c.path;
            ASSERT_EQ(Boxes().size(), boxes + 1) << c.path;
            EXPECT_EQ(Boxes().back().message, "Files can't be saved in the .xyz file format.");
        } else {
            EXPECT_EQ(CallsOf("do-save-document"), Strings{c.call});
            EXPECT_TRUE(document->IsSaveInProgress()) << c.path;
            // Ends the save, because one still in progress would hold back the next case's call.
            document->WasNotSaved();
        }
    }
    document->SetFilename(wxString::FromUTF8(folder_ + "/x.aif"));
    EXPECT_EQ(document->TypeName(), "AIFF") << "the type name takes the first row";
    document->SetFilename(wxString::FromUTF8(folder_ + "/x.txt"));
    EXPECT_FALSE(document->CanSaveInPlace());
}

TEST_F(Document, AnExportKeepsTheDocumentsNameAndChanges)
{
    const std::string path = MakeWav("take.wav");
    PN::WinDocument* document = Open(path);
    ASSERT_TRUE(document);
    document->Modify(true);
    // The scripts here only record the call and write nothing. The file has to exist all the same,
    // as a save whose file is missing ends as a failed one.
    const std::string exported = MakeWav("export.wav");
    document->SetExport(true);
    document->DoSaveDocument(wxString::FromUTF8(exported));
    EXPECT_EQ(CallsOf("do-save-document").back(), "do-save-document " + N(document) + " \"" + exported + "\" \"WAV\" #t");
    // Reported as an export, the file enters the history, but the document keeps its name and its
    // unsaved changes.
    document->WasSaved(exported, true);
    EXPECT_EQ(Title(document), "take.wav");
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(CallsOf("document-was-saved-notification"), Strings{"document-was-saved-notification " + N(document)});
    EXPECT_EQ(wxDocManager::GetDocumentManager()->GetHistoryFile(0), wxString::FromUTF8(exported));

    document->DoSaveDocument(wxString::FromUTF8(exported));
    // The same path reported as an ordinary save gives the document the new name and clears its
    // changes.
    document->WasSaved(exported, false);
    EXPECT_EQ(Title(document), "export.wav");
    EXPECT_FALSE(document->IsModified());
}

// An edit made while a save writes (an undo right after Ctrl+S) is not in the
// file: the document stays modified when the save ends. A save asked for
// meanwhile is written once the first has ended, never beside it; after a
// failed save it is dropped with the failure shown.
TEST_F(Document, AnEditDuringASaveKeepsTheDocumentModifiedAndASecondSaveWaits)
{
    PN::WinDocument* document = Open(MakeWav("take.wav"));
    ASSERT_TRUE(document);
    const std::string path(document->GetFilename().utf8_str());
    document->Modify(true);
    document->DoSaveDocument(document->GetFilename());
    ASSERT_EQ(CallsOf("do-save-document").size(), 1u);
    // The document is already modified, but this edit comes after the save began and so must be
    // remembered apart from the edits being written.
    document->Modify(true);
    document->DoSaveDocument(document->GetFilename());
    EXPECT_EQ(CallsOf("do-save-document").size(), 1u) << "a second task for the same file while the first writes";

    // Ending the first save starts the one that was held, so the calls go from 1 to 2 and a save
    // is in progress again.
    document->WasSaved(path, false);
    EXPECT_TRUE(document->IsModified()) << "the edit made during the save looks saved";
    EXPECT_EQ(CallsOf("do-save-document").size(), 2u) << "the save asked for meanwhile was dropped";
    EXPECT_TRUE(document->IsSaveInProgress());
    // Nothing was edited after the second save began, so this time the document ends unmodified
    // and no third call follows.
    document->WasSaved(path, false);
    EXPECT_FALSE(document->IsModified());
    EXPECT_EQ(CallsOf("do-save-document").size(), 2u);

    document->Modify(true);
    document->DoSaveDocument(document->GetFilename());
    document->DoSaveDocument(document->GetFilename());
    // The first of these two saves made call 3 and the second was held. The failure drops the held
    // one, so there is no call 4.
    document->WasNotSaved();
    EXPECT_EQ(CallsOf("do-save-document").size(), 3u) << "a save held behind a failed one ran";
    EXPECT_TRUE(document->IsModified());
}

TEST_F(Document, AClosePendingOnASaveFollowsItsOutcome)
{
    for (const bool saved : {true, false}) {
        PN::WinDocument* document = Open(MakeWav("take.wav"));
        ASSERT_TRUE(document);
        // The number is taken now because the pointer is no longer valid once the document has
        // closed.
        const int number = document->GetID();
        const std::string path(document->GetFilename().utf8_str());
        document->Modify(true);
        Answer({wxID_YES}); // "save changes?"
        // The answer starts a save that cannot end within this call, so the close is refused for
        // now and remembered until the outcome is known.
        EXPECT_FALSE(wxDocManager::GetDocumentManager()->CloseDocument(document, false));
        EXPECT_TRUE(document->IsSaveInProgress());
        if (saved) {
            document->WasSaved(path, false);
            EXPECT_EQ(PN::GetDocument(number), nullptr) << "closed after the save";
        } else {
            document->WasNotSaved();
            ASSERT_EQ(PN::GetDocument(number), document);
            EXPECT_TRUE(document->IsModified());
            // The failure must also have forgotten the pending close; otherwise this later save
            // would close the document under the user.
            document->DoSaveDocument(document->GetFilename());
            document->WasSaved(path, false);
            EXPECT_EQ(PN::GetDocument(number), document) << "a later save does not close it";
            Close(document);
        }
    }
}

// A close asked for while an export of an unsaved-free document is written
// (nothing to ask about) waits for it: the document stays until the export
// has ended, and then closes; a failed export leaves it open.
TEST_F(Document, ACloseDuringAnExportWaitsForIt)
{
    for (const bool exported : {true, false}) {
        PN::WinDocument* document = Open(MakeWav("take.wav"));
        ASSERT_TRUE(document);
        const int number = document->GetID();
        const std::string out = folder_ + "/take.flac";
        document->SetExport(true);
        document->DoSaveDocument(wxString::FromUTF8(out));
        ASSERT_TRUE(document->IsSaveInProgress());
        // With no changes there is no question to answer, so the export alone has to hold the
        // close back.
        ASSERT_FALSE(document->IsModified());
        EXPECT_FALSE(wxDocManager::GetDocumentManager()->CloseDocument(document, false));
        ASSERT_EQ(PN::GetDocument(number), document) << "closed under its export";
        EXPECT_TRUE(document->IsSaveInProgress());
        if (exported) {
            // Written before the report, since WasSaved treats a missing file as a failure and the
            // document would then stay open.
            PNTest::WriteFile(out, "written");
            document->WasSaved(out, true);
            EXPECT_EQ(PN::GetDocument(number), nullptr) << "not closed once the export ended";
        } else {
            document->WasNotSaved();
            // A failed export cancels the waiting close. The document remains, and the explicit
            // close then succeeds with no save in its way.
            ASSERT_EQ(PN::GetDocument(number), document);
            Close(document);
        }
    }
}

TEST_F(Document, RevertReadsTheFileOnlyWhenItChanged)
{
    const std::string path = MakeWav("take.wav");
    PN::WinDocument* document = Open(path);
    ASSERT_TRUE(document);
    const std::string n = N(document);

    document->Modify(true);
    Answer({wxID_YES});
    // The file is as it was when opened, so the scripts take the edits back and nothing is read
    // from disk.
    EXPECT_TRUE(document->Revert());
    EXPECT_EQ(CallsOf("revert-document"), Strings{"revert-document " + n});
    EXPECT_TRUE(CallsOf("document-reverted").empty());

    MakeWav("take.wav", "0.3");
    // Two writes in quick succession can carry the same time, so the time is set explicitly. It
    // lies in the past, which shows that an older time counts as a change too.
    ASSERT_EQ(PNTest::MakeFixture({"touch", "-d", "2001-02-03 04:05:06", path}), "");
    document->Modify(true);
    Answer({wxID_YES});
    EXPECT_TRUE(document->Revert());
    EXPECT_EQ(CallsOf("document-reverted"), Strings{"document-reverted " + n});
    EXPECT_FALSE(document->IsModified());

    ASSERT_EQ(unlink(path.c_str()), 0);
    // Both kinds of revert call are already on record from the steps above; without this the empty
    // checks below would fail.
    scheme_.Clear();
    document->Modify(true);
    Answer({wxID_YES});
    EXPECT_FALSE(document->Revert());
    // A revert that cannot read the file must leave the edits and the modified flag alone.
    EXPECT_TRUE(document->IsModified());
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().message.rfind("The file couldn't be reverted: ", 0), 0u) << Boxes().back().message;
    EXPECT_TRUE(CallsOf("revert-document").empty());
    EXPECT_TRUE(CallsOf("document-reverted").empty());
}

TEST_F(Document, ASaveWhoseFileIsGoneEndsAsAFailedOne)
{
    int abandoned = 0, continued = 0;
    // The hooks stand in for a close of all documents that waits on this save, and count whether
    // it is continued or given up.
    PN::SetCloseAllHooks({[](int) { return true; }, [&] { ++continued; }, [&] { ++abandoned; }});
    PN::WinDocument* document = Open(MakeWav("take.wav"));
    ASSERT_TRUE(document);
    document->Modify(true);
    const std::string gone = folder_ + "/gone.wav";
    document->DoSaveDocument(wxString::FromUTF8(gone));
    // Success is reported, but nothing wrote the file. The document therefore keeps its name and
    // changes, and the waiting close is abandoned.
    document->WasSaved(gone, false);
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(continued, 0);
    EXPECT_TRUE(document->IsModified());
    EXPECT_FALSE(document->IsSaveInProgress());
    EXPECT_EQ(Title(document), "take.wav");
}

TEST_F(Document, SchemeSourcesRunOnlyWhenAskedOrFromTheScripts)
{
    // The script's only effect is to create this file, so its presence tells whether the script
    // ran.
    const std::string marker = folder_ + "/ran";
    // The capitals in the extension check that a Scheme source is recognised whatever its case.
    const std::string script = folder_ + "/tool.SCM";
    std::ofstream(script) << "(call-with-output-file \"" << marker << "\" (lambda (port) (display 1 port)))\n";
    struct Case {
        const char* name;
        PN::OpenOrigin origin;
        std::vector<int> answers;
        bool asks;
        bool runs;
    } cases[] = {
        {"a drop, declined", PN::OpenOrigin::Drop, {wxID_NO}, true, false},
        {"a hand-over, declined", PN::OpenOrigin::CommandLine, {wxID_NO}, true, false},
        {"a drop, loaded", PN::OpenOrigin::Drop, {wxID_YES}, true, true},
        {"the scripts", PN::OpenOrigin::Scripts, {}, false, true},
    };
    for (const Case& c : cases) {
        // A marker left by an earlier case would pass for a run in this one.
        unlink(marker.c_str());
        const size_t boxes = Boxes().size();
        Answer(c.answers);
        // False even when the script will run, because no document comes of it.
        EXPECT_FALSE(PN::OpenDocumentFile(script, c.origin)) << c.name;
        EXPECT_EQ(Boxes().size(), boxes + (c.asks ? 1 : 0)) << c.name;
        if (c.asks) {
            EXPECT_NE(Boxes().back().message.find("\"tool.SCM\""), std::string::npos) << c.name;
        }
        EXPECT_FALSE(PN::PathExists(marker)) << c.name << ": runs on a later pass";
        // An accepted script is only queued by the call above; settling the loop gives it the pass
        // on which it runs. A declined one must still leave no marker afterwards.
        loop_->Settle();
        EXPECT_EQ(PN::PathExists(marker), c.runs) << c.name;
        EXPECT_EQ(PN::CountDocuments(), 0) << c.name;
    }
}

} // namespace
