// The Open panel through the real GTK chooser, answered by the tests: the
// multi-file choice decides how the chosen files load and is kept as the
// preference; a cancelled panel writes nothing.

#include "Utils/FileUtils.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileChooserControls.h"
#include "WinInterface/OpenPanel.h"
#include "WinInterface/Panels/support/PanelDriver.h"
#include "WinInterface/Panels/support/PanelFixture.h"

#include <cerrno>
#include <cstring>
#include <wx/choice.h>
#include <wx/filedlg.h>

#include <sys/stat.h>

using Strings = std::vector<std::string>;

namespace {

// A test queues an action on the driver and then runs the panel. The action's first function
// prepares the chooser and returns false until it is ready; the second gives the answer that
// closes the panel. Choose builds both from a list of paths, and it depends on MakeFiles having
// put those files alone in their folder.
class OpenPanel : public PNTest::PanelTest {
protected:
    // Makes the files in a folder of their own.
    Strings MakeFiles(const std::string& subfolder, const Strings& names)
    {
        // A folder that already exists fails here, so each call within a test needs a name of its
        // own.
        EXPECT_EQ(mkdir((folder_ + "/" + subfolder).c_str(), 0700), 0) << subfolder << ": " << std::strerror(errno);
        Strings paths;
        for (const std::string& name : names)
            paths.push_back(MakeWav(subfolder + "/" + name));
        return paths;
    }

    // Selects every file of the paths' folder, picks the choice's entry and answers OK.
    PNTest::PanelAction Choose(Strings paths, int entry, int* preselected = nullptr)
    {
        const std::string folder = PN::ParentPath(paths.front());
        // The action runs after Choose has returned, so it captures its values by copy; the
        // preselected pointer must stay valid until the panel closes.
        return {[paths, folder](wxFileDialog& dialog) {
                    // The chooser selects only in a folder it has loaded.
                    if (PNTest::CurrentFolder(dialog) != folder) {
                        PNTest::SetCurrentFolder(dialog, folder);
                        // The folder has been requested but not loaded yet, so the selection waits
                        // for a later call.
                        return false;
                    }
                    if (PNTest::SelectedCount(dialog) != paths.size())
                        PNTest::SelectAll(dialog);
                    // Comparing counts is enough, as the folder holds no files besides these.
                    return PNTest::SelectedCount(dialog) == paths.size();
                },
                [entry, preselected](wxFileDialog& dialog) {
                    wxChoice* choice = PN::FindChooserChoice(&dialog);
                    EXPECT_TRUE(choice) << "the multi-file choice is on the panel";
                    if (!choice)
                        return wxID_CANCEL;
                    // Read before SetSelection, which would otherwise replace the panel's own
                    // choice with the test's.
                    if (preselected)
                        *preselected = choice->GetSelection();
                    choice->SetSelection(entry);
                    return wxID_OK;
                }};
    }

    PNTest::PanelDriver driver_;
};

struct Case {
    const char* name;
    Strings files;
    int entry;
    const char* pref;   // written by the panel
    int newDocuments;
    const char* loader; // the scripts' loader called, or null
};

TEST_F(OpenPanel, TheMultiFileChoiceDecidesHowTheFilesLoad)
{
    // Entry 0 is the prompt and is stored as "individual", the same as entry 1. A single file with
    // entry 2 still stores "merge", but opens without a loader because there is nothing to merge
    // it with.
    const Case cases[] = {
        {"three appended with markers", {"a.wav", "b.wav", "c.wav"}, 4, "append-mark", 1, "load-append-files-mark"},
        {"two merged", {"a.wav", "b.wav"}, 2, "merge", 1, "load-merge-files"},
        {"one merged opens alone", {"a.wav"}, 2, "merge", 1, nullptr},
        {"two individually", {"a.wav", "b.wav"}, 1, "individual", 2, nullptr},
        {"please select loads individually", {"a.wav", "b.wav"}, 0, "individual", 2, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheme_.Clear();
        // The counter gives folders case0, case1 and so on, so selecting everything never picks up
        // another row's files.
        const Strings paths = MakeFiles("case" + std::to_string(n++), c.files);
        driver_.Next(Choose(paths, c.entry));
        PN::RunOpenDialog();
        loop_->Settle();
        const std::vector<int> documents = PN::DocumentIDs();
        // Also guards documents.front() below.
        ASSERT_EQ(int(documents.size()), c.newDocuments);
        EXPECT_EQ(CallsOf("set-pref"), Strings{std::string("set-pref multi-file-behavior ") + c.pref});
        if (c.loader) {
            // Rebuilds the list as the call prints it: quoted paths with one space between them.
            std::string list;
            for (const std::string& path : paths)
                list += (list.empty() ? "\"" : " \"") + path + "\"";
            EXPECT_EQ(CallsOf(c.loader),
                      Strings{std::string(c.loader) + " " + std::to_string(documents.front()) + " (" + list + ")"});
        } else {
            EXPECT_EQ(CallsOf("complete-family").size(), c.files.size()) << "each file opens on its own";
        }
        // The next row counts all open documents, so it has to start from none.
        for (int number : documents)
            Close(PN::GetDocument(number));
    }
}

TEST_F(OpenPanel, ThePreferencePreselectsTheChoice)
{
    // An unknown symbol and #f both fall back to entry 1, individual.
    const std::pair<const char*, int> cases[] = {{"'append", 3}, {"'append-mark", 4}, {"'sideways", 1}, {"#f", 1}};
    const std::string file = MakeFiles("one", {"a.wav"}).front();
    for (const auto& [pref, entry] : cases) {
        SCOPED_TRACE(pref);
        SetPrefValue("multi-file-behavior", pref);
        // No entry has the index -1, so a panel that never reached the answer fails the
        // comparison.
        int preselected = -1;
        driver_.Next(Choose({file}, entry, &preselected));
        PN::RunOpenDialog();
        loop_->Settle();
        EXPECT_EQ(preselected, entry);
        for (int number : PN::DocumentIDs())
            Close(PN::GetDocument(number));
    }
}

TEST_F(OpenPanel, ACancelledPanelWritesNoPreferenceAndOpensNothing)
{
    MakeWav("a.wav");
    // The empty first function means there is nothing to prepare before the answer.
    driver_.Next({{}, [](wxFileDialog&) { return wxID_CANCEL; }});
    PN::RunOpenDialog();
    loop_->Settle();
    // Shows that the empty results below come from a cancelled panel and not from one that never
    // opened.
    EXPECT_EQ(driver_.PanelsShown(), 1);
    EXPECT_TRUE(CallsOf("set-pref").empty());
    EXPECT_TRUE(PN::DocumentIDs().empty());
}

} // namespace
