// The message box on a real (virtual) X server, answered by pointer clicks.
#include "Utils/Gui/CustomMessageDialog.h"
#include "Support/ToolkitStart.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>

namespace {

class MessageDialog : public ::testing::Test {
protected:
    // Each test gets an X server of its own, so that pointer clicks never land
    // in another test's window when tests run side by side.
    void SetUp() override
    {
        // Xvfb picks a free display itself and writes its number and a newline to the descriptor
        // named by -displayfd. The pipe is made without close-on-exec because the write end has to
        // survive execlp.
        int displayPipe[2];
        ASSERT_EQ(pipe(displayPipe), 0);
        server_ = fork();
        if (server_ == 0) {
            close(displayPipe[0]);
            const std::string fd = std::to_string(displayPipe[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit leaves without running the test process's exit
            // handlers in the forked copy.
            _exit(127);
        }
        // With the parent's write end closed, a server that dies or never starts ends the read
        // below with end of file. The number then stays empty and the test is skipped instead of
        // hanging.
        close(displayPipe[1]);
        std::string number;
        char c;
        while (read(displayPipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(displayPipe[0]);
        if (number.empty()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        // Has to come before the toolkit starts, since that is when the display is opened. A
        // number of 7 gives ":7".
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ASSERT_TRUE(PNTest::StartToolkit("CustomMessageDialogTests"));
        wxTheApp->OnInit();
    }
    // Also runs after a skipped SetUp, hence the check for an app. The toolkit goes down before
    // the server, because a client that loses its X connection is normally ended by the X library.
    // waitpid then reaps the server so that no zombie is left.
    void TearDown() override
    {
        if (wxTheApp)
            wxEntryCleanup();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    pid_t server_ = -1;

    // Runs the dialog; once it shows on screen, `answer` acts on it like a
    // user. A dialog still open after ten seconds is ended without a press.
    static int RunAnswered(PN::CustomMessageDialog& dialog, std::function<void(PN::CustomMessageDialog&)> answer)
    {
        // The guard fires inside the dialog's own modal loop, so a click that misses fails the
        // test's expectation instead of blocking it forever.
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (dialog.IsModal())
                dialog.EndModal(wxID_CANCEL);
        });
        guard.StartOnce(10000);
        // Reposts itself every 10 ms until the dialog is on screen, then calls the answer once. It
        // is captured by reference and so has to live until ShowModal returns, which it does as a
        // local of this function.
        std::function<void()> whenShown = [&] {
            if (!dialog.IsShownOnScreen()) {
                wxMilliSleep(10);
                dialog.CallAfter(whenShown);
                return;
            }
            answer(dialog);
        };
        dialog.CallAfter(whenShown);
        return dialog.ShowModal();
    }

    // Buttons are found by consecutive ids counted from kFirstButtonId, in the order of the
    // labels; the result is null when no button has that id.
    static wxButton* Button(wxWindow& dialog, int index)
    {
        return dynamic_cast<wxButton*>(dialog.FindWindow(PN::CustomMessageDialog::kFirstButtonId + index));
    }

    // A real pointer click through the X server's test extension.
    static void Click(wxWindow* window)
    {
        wxUIActionSimulator sim;
        // Aims at the middle in screen coordinates: a left edge of 100 and a width of 80 give x =
        // 140.
        const wxRect r = window->GetScreenRect();
        sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
        // Lets the pointer move be handled before the press, so the click arrives with the pointer
        // already over the window.
        wxYield();
        sim.MouseClick();
    }

    static wxArrayString Labels(std::initializer_list<const char*> labels)
    {
        wxArrayString array;
        for (const char* l : labels)
            array.Add(l);
        return array;
    }
};

} // namespace

TEST_F(MessageDialog, ClickedButtonGivesItsIndexAndButtonsStandRightInOrder)
{
    PN::CustomMessageDialog dialog(nullptr, "Peltrane", "The preferences could not be read.",
                                   Labels({"Quit", "Reset Preferences", "Email Support"}), wxART_ERROR,
                                   "Don't show again");
    for (int i = 1; i < 3; ++i)
        EXPECT_LT(Button(dialog, i - 1)->GetScreenRect().GetRight(), Button(dialog, i)->GetScreenRect().GetLeft());
    const wxWindow* panel = Button(dialog, 2)->GetParent();
    // The last button's distance from the panel's right edge has to be 10 DIP, with up to 2 pixels
    // of slack.
    EXPECT_GE(panel->GetClientSize().GetWidth() - Button(dialog, 2)->GetRect().GetRight(), dialog.FromDIP(10));
    EXPECT_LE(panel->GetClientSize().GetWidth() - Button(dialog, 2)->GetRect().GetRight(), dialog.FromDIP(10) + 2);

    EXPECT_EQ(RunAnswered(dialog, [](PN::CustomMessageDialog& d) { Click(Button(d, 2)); }), 2);
    EXPECT_FALSE(dialog.IsChecked());
}

TEST_F(MessageDialog, TickedCheckBoxIsReported)
{
    PN::CustomMessageDialog dialog(nullptr, "Peltrane", "Replace the file?", Labels({"Cancel", "Replace"}),
                                   wxART_WARNING, "Apply to all");
    int pressed = RunAnswered(dialog, [](PN::CustomMessageDialog& d) {
        wxCheckBox* box = nullptr;
        // The check box is a sibling of the buttons. Each failed cast resets box to null, so it is
        // non-null after the loop only if one was found.
        for (wxWindow* child : Button(d, 0)->GetParent()->GetChildren())
            if ((box = dynamic_cast<wxCheckBox*>(child)))
                break;
        // A failure here leaves only this lambda; the dialog then stays open until the guard ends
        // it.
        ASSERT_NE(box, nullptr);
        Click(box);
        // The second click is queued rather than made at once, and the yield handles what is
        // pending first, so the tick is registered before the button closes the dialog.
        d.CallAfter([&d] {
            wxYield();
            Click(Button(d, 1));
        });
    });
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(dialog.IsChecked());
}

TEST_F(MessageDialog, EndedWithoutAPressGivesMinusOneEachTime)
{
    PN::CustomMessageDialog dialog(nullptr, "Peltrane", "Working", Labels({"OK"}), wxART_INFORMATION, "");
    auto press = [](PN::CustomMessageDialog& d) {
        // Sends the button event straight to the handler without the pointer, since this test is
        // about the returned value and not about hitting the button.
        wxCommandEvent event(wxEVT_BUTTON, PN::CustomMessageDialog::kFirstButtonId);
        event.SetEventObject(Button(d, 0));
        Button(d, 0)->ProcessWindowEvent(event);
    };
    auto close = [](PN::CustomMessageDialog& d) { d.EndModal(wxID_CANCEL); };
    EXPECT_EQ(RunAnswered(dialog, close), -1);
    EXPECT_EQ(RunAnswered(dialog, press), 0);
    EXPECT_EQ(RunAnswered(dialog, close), -1); // a second run starts again from -1
}

TEST_F(MessageDialog, NoCheckBoxLeavesAGapAndIsNeverChecked)
{
    PN::CustomMessageDialog dialog(nullptr, "Peltrane", "Saved.", Labels({"OK"}), wxART_INFORMATION, "");
    wxWindow* panel = Button(dialog, 0)->GetParent();
    for (wxWindow* child : panel->GetChildren())
        EXPECT_EQ(dynamic_cast<wxCheckBox*>(child), nullptr);
    // Without a check box text, the first place in the row is taken by a 15 DIP spacer instead of
    // the box.
    wxSizerItem* first = panel->GetSizer()->GetItem(size_t(0));
    ASSERT_TRUE(first->IsSpacer());
    EXPECT_EQ(first->GetSize().GetWidth(), dialog.FromDIP(15));
    EXPECT_FALSE(dialog.IsChecked());
}

TEST_F(MessageDialog, LongMessageWrapsAndTheDialogGrowsInHeight)
{
    const wxString shortText = "One line.";
    wxString longText;
    // Forty sentences of 29 characters make 1160 characters, far too many for one line of 400 DIP,
    // so the text has to wrap.
    for (int i = 0; i < 40; ++i)
        longText += "A sentence that keeps going. ";
    PN::CustomMessageDialog small(nullptr, "Peltrane", shortText, Labels({"OK"}), wxART_INFORMATION, "");
    PN::CustomMessageDialog tall(nullptr, "Peltrane", longText, Labels({"OK"}), wxART_INFORMATION, "");
    EXPECT_GT(tall.GetSize().GetHeight(), small.GetSize().GetHeight() + 40);
    // icon 48 + 2 × 20 border, text at most 400 + 2 × 20: everything in DIP
    EXPECT_LE(tall.GetClientSize().GetWidth(), tall.FromDIP(48 + 40 + 400 + 40) + 2);
}
