// The scripts' alerts inside the running main loop: what is logged, which
// action runs with what, mismatched buttons and actions, the icons, and an
// action that raises. The alerts are answered by calls posted to the main run
// loop, and once by the Escape key pressed through the X server.

#include "Corvel/WindowScreenshot.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/ScriptHandles.h"
#include "Corvel/support/XServer.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/Gui/CustomMessageDialog.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbmp.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;

// Only an alert whose modal loop is running counts; null when there is none.
PN::CustomMessageDialog* ShownAlert()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* alert = dynamic_cast<PN::CustomMessageDialog*>(w); alert && alert->IsModal())
            return alert;
    return nullptr;
}

// Walks the whole tree below parent, depth first: a match comes before the matches inside it, and
// siblings keep their order. That is what makes front() the first control of its kind.
template <typename T>
std::vector<T*> ChildrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* t = dynamic_cast<T*>(child))
            found.push_back(t);
        for (T* t : ChildrenOf<T>(child))
            found.push_back(t);
    }
    return found;
}

// Once the alert is up: `inspect` looks at it, then button `press` is
// clicked (-1: the alert is ended without a button).
void Answer(int press, std::function<void(PN::CustomMessageDialog*)> inspect = {})
{
    // Posted before the script shows its alert, since that call does not return until the alert is
    // answered. Both values are captured by copy because Answer itself has returned by the time
    // the lambda runs.
    PN::CorvelTest::AnswerByPostedCall([press, inspect] {
        PN::CustomMessageDialog* alert = ShownAlert();
        // Being modal is not enough: until the window is mapped the answer is put off by returning
        // false.
        if (!alert || !PN::CorvelTest::IsMapped(alert))
            return false;
        if (inspect)
            inspect(alert);
        if (press < 0) {
            alert->EndModal(wxID_CANCEL);
            return true;
        }
        // Button ids count up from kFirstButtonId in the order of the titles, so press 1 means the
        // second title. The event goes straight to the button's handler and needs neither pointer
        // nor focus.
        wxCommandEvent click(wxEVT_BUTTON, PN::CustomMessageDialog::kFirstButtonId + press);
        wxWindow* button = alert->FindWindow(click.GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        return true;
    });
}

// The log's lines from the first that ends with `first`, each without its
// time, place and level.
std::vector<std::string> LinesFrom(PNTest::LogCapture& log, const std::string& first)
{
    std::vector<std::string> texts;
    for (const auto& [level, line] : log.Lines()) {
        const size_t at = line.find("[INFO]  ");
        // The marker is 8 characters long, two spaces included. A line of another level has no
        // such marker and is kept whole.
        const std::string text = at == std::string::npos ? line : line.substr(at + 8);
        // Once the first line has been found texts is no longer empty, so everything after it is
        // taken whatever it says.
        if (!texts.empty() || text == first)
            texts.push_back(text);
    }
    return texts;
}

// Definitions outlive a test in the shared interpreter, so SetUp empties seen each time. note!
// puts new entries at the front, which makes the latest one come first.
class Alerts : public ::testing::Test {
protected:
    void SetUp() override { Eval("(define seen '()) (define (note! x) (set! seen (cons x seen)))"); }
    void TearDown() override { EXPECT_EQ(ShownAlert(), nullptr); }
};

TEST_F(Alerts, TheQuestionAndTheAnswerAreLoggedAndTheActionRuns)
{
    const char* alert = "(show-alert (new-window) '(\"OK\" \"Cancel\") (list (lambda () (note! 'first))"
                        " (lambda () (note! 'second))) \"Save?\" \"Unsaved changes\")";
    {
        PNTest::LogCapture log;
        // Index 1 is "Cancel", so the second action has to run and the first must not.
        Answer(1);
        Eval(alert);
        EXPECT_EQ(Eval("seen"), "(second)");
        EXPECT_EQ(LinesFrom(log, "Showing alert:"),
                  (std::vector<std::string>{"Showing alert:", " - Title: Save?", " - Description: Unsaved changes",
                                            " - Buttons: [OK, Cancel]", "Clicked \"Cancel\""}));
    }
    // Escape, pressed as a person would, answers with no button.
    Eval("(set! seen '())");
    PNTest::LogCapture log;
    bool pressed = false;
    PN::CorvelTest::AnswerByPostedCall([&] {
        PN::CustomMessageDialog* shown = ShownAlert();
        if (!shown || !PN::CorvelTest::IsMapped(shown))
            return false;
        // Puts the keyboard focus inside the alert, so that the key press has a control there to
        // arrive at.
        ChildrenOf<wxButton>(shown).front()->SetFocus();
        pressed = PN::CorvelTest::PressKeysIn(shown, {"Escape"});
        return true;
    });
    Eval(alert);
    // Checked only now because the posted call ran while the alert was open, inside the Eval
    // above.
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Eval("seen"), "()");
    // The four lines are the heading, title, description and buttons; a click would have added a
    // fifth.
    EXPECT_EQ(LinesFrom(log, "Showing alert:").size(), 4u) << "no Clicked line";
}

// The action receives the state of the box as its one argument. An empty label means that no box
// is made, and the action is then told #f.
TEST_F(Alerts, TheExtendedActionIsToldWhetherTheBoxWasTicked)
{
    const struct Case {
        const char* name;
        const char* label;
        bool tick;
        int press;
        const char* seen;
        size_t boxes;
    } cases[] = {
        {"ticked", "Don't ask again", true, 0, "((first #t))", 1},
        {"not ticked", "Don't ask again", false, 1, "((second #f))", 1},
        {"no box", "", false, 1, "((second #f))", 0},
    };
    for (const Case& c : cases) {
        Eval("(set! seen '())");
        // A start value that no case expects, so the case with 0 boxes cannot pass when the alert
        // was never inspected.
        size_t boxes = 99;
        Answer(c.press, [&](PN::CustomMessageDialog* alert) {
            const auto found = ChildrenOf<wxCheckBox>(alert);
            boxes = found.size();
            if (c.tick)
                found.front()->SetValue(true);
        });
        Eval(std::string("(show-alert-ext (new-window) '(\"Yes\" \"No\") (list (lambda (b) (note! (list 'first b)))"
                         " (lambda (b) (note! (list 'second b)))) \"Replace?\" \"It exists\" \"") +
             c.label + "\")");
        EXPECT_EQ(Eval("seen"), c.seen) << c.name;
        EXPECT_EQ(boxes, c.boxes) << c.name;
    }
}

// Three titles meet two actions. The mismatch is reported once as an assertion, yet all three
// buttons appear, and the click on the third is logged although it has no action to run.
TEST_F(Alerts, AButtonWithoutAnActionRunsNothing)
{
    PN::CorvelTest::AssertionRecorder asserts;
    PNTest::LogCapture log;
    size_t buttons = 0;
    Answer(2, [&](PN::CustomMessageDialog* alert) { buttons = ChildrenOf<wxButton>(alert).size(); });
    Eval("(show-alert (new-window) '(\"A\" \"B\" \"C\") (list (lambda () (note! 'a)) (lambda () (note! 'b)))"
         " \"Pick\" \"\")");
    EXPECT_EQ(buttons, 3u);
    EXPECT_EQ(Eval("seen"), "()");
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Clicked \"C\""));
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].expression, "titles.size() == acts.size()");
    EXPECT_EQ(asserts.Reports()[0].values,
              (std::vector<std::pair<std::string, std::string>>{{"titles.size()", "3"}, {"acts.size()", "2"}}));
}

// The icon shown is the art provider's picture for the style.
TEST_F(Alerts, TheStyleChoosesTheIcon)
{
    // An unknown style such as 'shouting falls back to the warning icon and costs one assertion;
    // the known ones and a missing style report none.
    const struct Case {
        const char* style;
        wxArtID art;
        size_t assertions;
    } cases[] = {
        {"", wxART_WARNING, 0},
        {" 'warning", wxART_WARNING, 0},
        {" 'info", wxART_INFORMATION, 0},
        {" 'critical", wxART_ERROR, 0},
        {" 'shouting", wxART_WARNING, 1},
    };
    for (const Case& c : cases) {
        PN::CorvelTest::AssertionRecorder asserts;
        PNTest::LogCapture log;
        bool sameIcon = false;
        Answer(0, [&](PN::CustomMessageDialog* alert) {
            const wxImage shown = ChildrenOf<wxStaticBitmap>(alert).front()->GetBitmap().ConvertToImage();
            // Asked for at 48 by 48 scaled to the alert's own display, so that both pictures have
            // the same number of pixels.
            const wxImage expected =
                wxArtProvider::GetBitmap(c.art, wxART_MESSAGE_BOX, alert->FromDIP(wxSize(48, 48))).ConvertToImage();
            // The sizes are compared first, which keeps the byte comparison inside both buffers.
            // wxImage holds 3 bytes for each pixel here; a separate alpha channel is not compared.
            sameIcon = shown.GetSize() == expected.GetSize() &&
                       std::equal(shown.GetData(), shown.GetData() + shown.GetWidth() * shown.GetHeight() * 3,
                                  expected.GetData());
        });
        // Four arguments: no description; five and six with the style.
        const std::string form = std::string("(show-alert (new-window) '(\"OK\") (list (lambda () #t)) \"Note\"") +
                                 (*c.style ? " \"\"" : "") + c.style + ")";
        Eval(form);
        EXPECT_TRUE(sameIcon) << form;
        EXPECT_EQ(asserts.Reports().size(), c.assertions) << form;
        // The description line is logged even when there is no text to follow it.
        EXPECT_TRUE(log.Has(PN::LogLevel::Info, " - Description: ")) << form;
    }
    // The style has to be a symbol, and a string raises. No answer is posted for this call, so the
    // error must come before an alert opens.
    EXPECT_EQ(Eval("(catch #t (lambda () (show-alert (new-window) '(\"OK\") '() \"Note\" \"\" \"loud\"))"
                   " (lambda (key . args) key))"),
              "wrong-type-arg");
}

// A plain action runs through call-with-handler, which reports the error; an
// extended action's error reaches the caller. Neither leaves the alert behind.
TEST_F(Alerts, AnActionThatRaisesLeavesNoAlertBehind)
{
    // The handler below reduces a misc-error to its key, message format and arguments, leaving out
    // the procedure's name. The #f in the first outcome is the box that nobody ticked. In the
    // second the error never reaches the catch, so the form ends with "returned" and the log holds
    // the message instead.
    const struct {
        const char* form;
        const char* outcome;
        bool logged;
    } raisingActionCases[] = {
        {"(show-alert-ext (new-window) '(\"Go\") (list (lambda (b) (error \"boom\" b))) \"Go?\" \"\" \"Box\")",
         "(misc-error \"~A ~S\" (\"boom\" #f))", false},
        {"(show-alert (new-window) '(\"Go\") (list (lambda () (error \"boom\" 'plain))) \"Go?\")", "returned", true},
    };
    for (const auto& c : raisingActionCases) {
        PNTest::LogCapture log;
        Answer(0);
        EXPECT_EQ(Eval(std::string("(catch #t (lambda () ") + c.form +
                       " 'returned) (lambda (key . args) (if (eq? key 'misc-error) (list key (cadr args) (caddr args))"
                       " key)))"),
                  c.outcome)
            << c.form;
        EXPECT_EQ(ShownAlert(), nullptr) << c.form;
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "boom"), c.logged) << c.form;
    }
}

// One alert as it looks on the screen; kept for a person to see when
// PN_KEEP_SCREENSHOTS is set.
TEST_F(Alerts, AnAlertOnTheScreen)
{
    PNTest::ScratchFolder scratch;
    if (std::getenv("PN_KEEP_SCREENSHOTS"))
        scratch.Keep();
    const std::string path = scratch / "alert.png";
    bool saved = false;
    wxSize size;
    Answer(1, [&](PN::CustomMessageDialog* alert) {
        // A failing ASSERT leaves only this lambda: the button is still clicked, saved stays
        // false, and the ASSERT after the Eval ends the test.
        ASSERT_TRUE(PN::CorvelTest::PumpUntilDrawn(alert)) << "the alert was never drawn";
        saved = PN::SaveWindowScreenshot(alert, path);
        size = alert->GetSize();
    });
    Eval("(show-alert-ext (new-window) '(\"Replace\" \"Cancel\") (list (lambda (b) #t) (lambda (b) #t))"
         " \"Replace take1.wav?\" \"A file with this name already exists. Replacing it overwrites its contents.\""
         " \"Don't ask again\" 'critical)");
    ASSERT_TRUE(saved);
    // Reads the size back from the file with ImageMagick, so the picture must cover the whole
    // alert, pixel for pixel.
    EXPECT_EQ(PNTest::RunTool({"identify", "-format", "%w %h", path}).out,
              std::to_string(size.x) + " " + std::to_string(size.y));
    if (std::getenv("PN_KEEP_SCREENSHOTS"))
        printf("alert screenshot: %s\n", path.c_str());
}

} // namespace
