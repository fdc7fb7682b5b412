// Save As and export through the real GTK save chooser, answered by the
// tests: the proposed folder, name and type, the extension rule, the
// settings and format buttons, the type following the scripts' choice, and
// a cancel that leaves nothing behind.

#include "Support/LogCapture.h"
#include "WinInterface/FileChooserControls.h"
#include "WinInterface/Panels/support/PanelDriver.h"
#include "WinInterface/Panels/support/PanelFixture.h"
#include "WinInterface/WinDocument.h"

#include <wx/button.h>
#include <wx/filedlg.h>

#include <fstream>

using Strings = std::vector<std::string>;

namespace {

// Positions in the format table that PanelTest::SetUp installs. AIFF fills rows 1 and 2 because
// "aif" and "aiff" are listed apart, which puts FLAC at 3 and MP3 at 4. Adding or moving a row
// there means changing these numbers too.
constexpr int kWav = 0, kFlac = 3, kMp3 = 4;

// Each test queues an action on the driver, calls SaveAs, which blocks until that action has
// answered the panel, and then checks what the action noted and which script calls were recorded.
class SavePanel : public PNTest::PanelTest {
protected:
    // An untitled document named as if it had been saved at `name` in the folder.
    PN::WinDocument* DocumentAt(const std::string& name)
    {
        // A null document is passed on to the caller, so the tests assert on the result before
        // they use it.
        PN::WinDocument* document = New();
        if (document) {
            document->SetFilename(wxString::FromUTF8(folder_ + "/" + name), true);
            document->SetDocumentSaved(true);
        }
        return document;
    }
    // The document's number as it appears in the recorded script calls, for building the expected
    // strings.
    std::string N(const PN::WinDocument* document) const { return std::to_string(document->GetID()); }

    // Being a member, the driver has its hook registered before the test body runs and removed
    // when the test object is destroyed, even if an assertion ends the test early.
    PNTest::PanelDriver driver_;
};

// What an action read from the open panel. The checks come after SaveAs has returned, so the
// values are copied out here. The filter starts at -1, which is no valid type, so an action that
// never ran fails the comparison.
struct Seen {
    std::string folder;
    std::string name;
    int filter = -1;
    std::string saveFormat;
    std::string title;
};

TEST_F(SavePanel, SaveAsProposesTheDocumentsFolderNameAndType)
{
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    Seen seen;
    // The action has to be queued before SaveAs: a panel that finds the queue empty is cancelled
    // without being looked at.
    driver_.Next({{}, [&](wxFileDialog& dialog) {
                      seen = {PNTest::CurrentFolder(dialog), PNTest::CurrentName(dialog), dialog.GetFilterIndex(),
                              document->SaveFormat(), std::string(dialog.GetMessage().utf8_str())};
                      return wxID_CANCEL;
                  }});
    EXPECT_FALSE(document->SaveAs(false));
    EXPECT_EQ(driver_.PanelsShown(), 1);
    EXPECT_EQ(CallsOf("preparing-save-panel"), Strings{"preparing-save-panel " + N(document)});
    EXPECT_TRUE(CallsOf("preparing-export-panel").empty());
    EXPECT_EQ(seen.folder, folder_);
    EXPECT_EQ(seen.name, "take.flac");
    EXPECT_EQ(seen.filter, kFlac);
    EXPECT_EQ(seen.saveFormat, "FLAC");
    EXPECT_EQ(seen.title, "Save As");
    // The hook may exist only while the panel is open, so it must be gone once SaveAs returns.
    EXPECT_FALSE(document->HasRefreshHook());
}

TEST_F(SavePanel, ExportProposesTheScriptsFormat)
{
    // The first name ends in an offered format's extension, so "flac" is replaced by "mp3". In the
    // second, "xyz" belongs to no offered format and counts as part of the name, so "mp3" is added
    // after it.
    struct Case {
        const char* file;
        const char* proposed;
    } cases[] = {{"take.flac", "take.mp3"}, {"notes.xyz", "notes.xyz.mp3"}};
    // The reply is Scheme source, so the inner quotes are needed to make it a string.
    scheme_.SetReply("preparing-export-panel", "\"MP3\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Drops the calls recorded for the previous case, since the check below expects exactly
        // one do-save-document.
        scheme_.Clear();
        PN::WinDocument* document = DocumentAt(c.file);
        ASSERT_TRUE(document);
        Seen seen;
        driver_.Next({{}, [&](wxFileDialog& dialog) {
                          seen = {PNTest::CurrentFolder(dialog), PNTest::CurrentName(dialog),
                                  dialog.GetFilterIndex(), document->SaveFormat(),
                                  std::string(dialog.GetMessage().utf8_str())};
                          return wxID_OK;
                      }});
        EXPECT_FALSE(document->SaveAs(true)) << "the save goes on in the scripts";
        EXPECT_EQ(seen.name, c.proposed);
        EXPECT_EQ(seen.filter, kMp3);
        EXPECT_EQ(seen.saveFormat, "MP3");
        EXPECT_EQ(seen.title, "Export");
        // The last argument tells the scripts whether this is an export: #t here, #f for a plain
        // Save As.
        EXPECT_EQ(CallsOf("do-save-document"),
                  Strings{"do-save-document " + N(document) + " \"" + folder_ + "/" + c.proposed + "\" \"MP3\" #t"});
        Close(document);
    }
}

// The chosen type's extension is appended to a name that has none of the
// offered formats; a name with another offered format's extension chooses
// that format.
TEST_F(SavePanel, TheChosenTypesExtensionIsAppendedWhenTheNameLacksIt)
{
    // The extension is matched without regard to case and the typed spelling is kept, so
    // "Take.WAV" stays as it is. A dot alone is not enough: "v2" is not an offered extension, so
    // "take.v2" still gets ".wav".
    struct Case {
        const char* typed;
        const char* saved;
        const char* format;
    } cases[] = {{"take", "take.wav", "WAV"},
                 {"take.mp3", "take.mp3", "MP3"},
                 {"Take.WAV", "Take.WAV", "WAV"},
                 {"take.flac", "take.flac", "FLAC"},
                 {"take.v2", "take.v2.wav", "WAV"}};
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        scheme_.Clear();
        driver_.Next({{}, [&](wxFileDialog& dialog) {
                          // The type is set to WAV in every case, so an MP3 result can only come
                          // from the typed name.
                          dialog.SetFilterIndex(kWav);
                          PNTest::SetCurrentName(dialog, c.typed);
                          return wxID_OK;
                      }});
        document->SaveAs(false);
        EXPECT_EQ(CallsOf("do-save-document"), Strings{"do-save-document " + N(document) + " \"" + folder_ + "/" +
                                                       c.saved + "\" \"" + c.format + "\" #f"});
        EXPECT_EQ(document->SaveFormat(), c.format);
        // The save request is only recorded, so the document is told that no save took place
        // before the next round asks again.
        document->WasNotSaved();
    }
}

TEST_F(SavePanel, AnAppendedExtensionOverAnExistingFileAsks)
{
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the panel opens.
    std::ofstream(folder_ + "/take.wav") << "taken";
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    // The typed name "take" matches no file; the clash with "take.wav" arises only once the
    // extension is added, so the question has to come after that step. No must stop the save and
    // Yes must let it through.
    for (int answer : {wxID_NO, wxID_YES}) {
        scheme_.Clear();
        Answer({answer});
        // Boxes pile up over both rounds, so the check is for one more than before.
        const size_t boxes = Boxes().size();
        driver_.Next({{}, [&](wxFileDialog& dialog) {
                          dialog.SetFilterIndex(kWav);
                          PNTest::SetCurrentName(dialog, "take");
                          return wxID_OK;
                      }});
        document->SaveAs(false);
        ASSERT_EQ(Boxes().size(), boxes + 1);
        EXPECT_NE(Boxes().back().message.find("\"take.wav\" already exists"), std::string::npos);
        EXPECT_EQ(CallsOf("do-save-document").size(), answer == wxID_YES ? 1u : 0u);
        document->WasNotSaved();
    }
}

TEST_F(SavePanel, TheButtonsShowTheScriptsSettingsAndCheckedFormat)
{
    // "No Settings" gives the plain label on a disabled button, a description becomes the label,
    // and an empty answer gives the plain label but leaves the button enabled. The format button
    // shows the checked item's name, or "Select Format" when nothing is checked or the menu is #f.
    struct Case {
        const char* detailed;
        const char* menu;
        const char* settingsLabel;
        bool settingsEnabled;
        const char* formatLabel;
    } cases[] = {
        {"\"No Settings\"", "'(menu #:name \"Format\" #:items ((item #:name \"WAV\") (item #:name \"FLAC\")))",
         "Settings...", false, "Select Format"},
        {"\"16 bit, 44.1 kHz\"",
         "'(menu #:name \"Format\" #:items ((item #:name \"WAV\") (item #:name \"FLAC\" #:checked #t)))",
         "16 bit, 44.1 kHz", true, "FLAC"},
        {"\"\"", "#f", "Settings...", true, "Select Format"},
    };
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detailed);
        scheme_.Clear();
        scheme_.SetReply("current-format-detailed", c.detailed);
        scheme_.SetReply("make-save-format-menu", c.menu);
        std::string settingsLabel, formatLabel;
        // Starts as the opposite of the expected value, so the check fails if the action finds
        // fewer than two buttons or never runs.
        bool settingsEnabled = !c.settingsEnabled;
        driver_.Next({{}, [&](wxFileDialog& dialog) {
                          // The second button is the settings one, whatever its label now.
                          std::vector<wxButton*> buttons;
                          // A std::function rather than auto, because the lambda calls itself. It
                          // walks the children depth first, which keeps the buttons in the order
                          // the indexes below rely on.
                          std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
                              for (wxWindow* child : window->GetChildren()) {
                                  if (auto* button = dynamic_cast<wxButton*>(child))
                                      buttons.push_back(button);
                                  collect(child);
                              }
                          };
                          collect(&dialog);
                          if (buttons.size() >= 2) {
                              formatLabel = std::string(buttons[0]->GetLabel().utf8_str());
                              settingsLabel = std::string(buttons[1]->GetLabel().utf8_str());
                              settingsEnabled = buttons[1]->IsEnabled();
                          }
                          return wxID_CANCEL;
                      }});
        document->SaveAs(false);
        EXPECT_EQ(settingsLabel, c.settingsLabel);
        EXPECT_EQ(settingsEnabled, c.settingsEnabled);
        EXPECT_EQ(formatLabel, c.formatLabel);
        // Only the first call is compared: it must ask about the format taken from the document's
        // name.
        EXPECT_EQ(CallsOf("current-format-detailed").front(), "current-format-detailed " + N(document) + " \"FLAC\"");
        EXPECT_EQ(CallsOf("make-save-format-menu").front(),
                  "make-save-format-menu " + N(document) + " \"FLAC\" \"FLAC\"");
    }
}

TEST_F(SavePanel, TheTypeFollowsTheScriptsChoiceWhileOpen)
{
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    // Has to exist before the panel opens, to catch the error logged while it is up.
    PNTest::LogCapture log;
    int afterKnown = -1, afterUnknown = -1;
    std::string formatAfterUnknown;
    driver_.Next({{}, [&](wxFileDialog& dialog) {
                      // As "save-format-selected" does.
                      document->SetSaveFormat("MP3", true);
                      afterKnown = dialog.GetFilterIndex();
                      // "Opus" is not in the format table, so both the panel's type and the
                      // document's format must stay at MP3, with an error in the log and no
                      // message box.
                      document->SetSaveFormat("Opus", true);
                      afterUnknown = dialog.GetFilterIndex();
                      formatAfterUnknown = document->SaveFormat();
                      return wxID_CANCEL;
                  }});
    document->SaveAs(false);
    EXPECT_EQ(afterKnown, kMp3);
    EXPECT_EQ(afterUnknown, kMp3);
    EXPECT_EQ(formatAfterUnknown, "MP3");
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Couldn't find format in list."));
    EXPECT_TRUE(Boxes().empty());
    // Outside a panel the name is only kept.
    document->SetSaveFormat("WAV", true);
    EXPECT_EQ(document->SaveFormat(), "WAV");
}

TEST_F(SavePanel, ACancelledExportLeavesNoFlagAndNoHook)
{
    scheme_.SetReply("preparing-export-panel", "\"MP3\"");
    PN::WinDocument* document = DocumentAt("take.flac");
    ASSERT_TRUE(document);
    driver_.Next({{}, [](wxFileDialog&) { return wxID_CANCEL; }});
    EXPECT_FALSE(document->SaveAs(true));
    // The export flag and the hook are set up for the panel, so the cancel path has to undo both,
    // just as a finished panel does.
    EXPECT_FALSE(document->IsExport());
    EXPECT_FALSE(document->HasRefreshHook());
    EXPECT_TRUE(CallsOf("do-save-document").empty());
}

} // namespace
