// The shortcuts menu items carry themselves (`#:key`), pressed through the X
// server into a frame whose char-hook handler runs them: the item's state is
// asked at the key press, a generated menu never opened is built for it, and
// the item's check mark is what the scripts say after its action.

#include "Corvel/Menus/MenuShortcuts.h"
#include "Corvel/Menus/WinMenu.h"
#include "Corvel/support/CorvelHarness.h"
#include "WinInterface/Menus/support/MenuBarFrame.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using namespace std::chrono_literals;

// Tells the two possible ends of a key press apart. A shortcut that runs puts its symbol in the
// Scheme list `ran`; a key that no item takes travels on to the text control, which notes its code
// in keysThrough_.
class ItemShortcutKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Edit is fixed, Effects generated; "ready" decides whether Cut is enabled.
        Eval("(define ran '())"
             "(define ready #f)"
             "(define (note what) (lambda () (set! ran (cons what ran))))"
             "(define (effects-items) (set! ran (cons 'generated ran))"
             "  (list (list 'item #:name \"Gain\" #:key \"Ctrl+G\" #:fun (note 'gain))))"
             "(define main-menu"
             "  `(menu #:name \"root\" #:items"
             "     ((menu #:name \"Edit\" #:items"
             "        ((item #:name \"Cut\" #:key \"Ctrl-X\" #:fun ,(note 'cut)"
             "               #:val ,(lambda () (if ready '() '(disabled))))"
             "         (item #:name \"Mark\" #:key \"Ctrl-M\" #:checked #t #:fun ,(note 'mark))"
             "         (item #:name \"Redo\" #:key \"Ctrl-Shift-Z\" #:fun ,(note 'redo))"
             "         (item #:name \"Undo\" #:key \"Ctrl-Z\" #:fun ,(note 'undo))))"
             "      (menu #:name \"Effects\" #:gen ,effects-items))))");
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN item shortcuts", wxPoint(0, 0), wxSize(400, 200));
        root_.reset(PN::MenuItemFromSCM(PN::EvalSchemeString("main-menu").Get()));
        frame_->SetMenuBar(PNTest::MenuBarFromRoot(root_.get()));
        PN::InstallMenuOpenEventHandler(frame_);
        // Returning without Skip marks the key as handled, and wx then sends no key-down to the
        // text control. In the other case both calls let normal key handling go on.
        frame_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (PN::RunMenuItemShortcut(event, frame_->GetMenuBar()))
                return;
            event.DoAllowNextEvent();
            event.Skip();
        });
        text_ = new wxTextCtrl(frame_, wxID_ANY);
        text_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            keysThrough_.push_back(event.GetKeyCode());
            event.Skip();
        });
        // Simulated keys go to whichever window has the focus, so the frame must be up and focused
        // before the first press.
        PNTest::ShowWithFocusOn(frame_, text_);
    }
    void TearDown() override
    {
        // Destruction is deferred, so the loop is pumped until the frame is gone. The members,
        // root_ among them, are destroyed after TearDown and so outlive the frame.
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    void Press(int key, int modifiers)
    {
        // Both records are emptied before the key is sent, so what a test reads afterwards belongs
        // to this press alone.
        keysThrough_.clear();
        Eval("(set! ran '())");
        sim_.Char(key, modifiers);
        // A failed ASSERT leaves just this helper; the calling test carries on.
        ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << "the key was never handled";
    }

    // Gives null when the menu or the label is not found.
    wxMenuItem* Item(const char* menu, const char* label) const
    {
        wxMenuBar* bar = frame_->GetMenuBar();
        const int index = bar->FindMenu(menu);
        return index == wxNOT_FOUND ? nullptr : bar->GetMenu(index)->FindItem(bar->GetMenu(index)->FindItem(label));
    }

    wxUIActionSimulator sim_;
    wxFrame* frame_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    std::unique_ptr<PN::WinMenuItem> root_;
    std::vector<int> keysThrough_;
};

TEST_F(ItemShortcutKeys, TheStateAtTheKeyPressDecides)
{
    // The rows run in order in one fixture, and `ready` keeps its value between them; "#t" is an
    // expression that changes nothing. For Ctrl+G the generator conses `generated` first and the
    // action then conses `gain`, hence "(gain generated)". The other rows expect no `generated`,
    // so those keys must not call the generator.
    const struct Case {
        const char* name;
        const char* before; // evaluated before the key
        int key;
        int modifiers;
        const char* ran;
        bool goesOn;
    } cases[] = {
        {"a disabled item", "(set! ready #f)", 'X', wxMOD_CONTROL, "()", true},
        {"the same item once enabled", "(set! ready #t)", 'X', wxMOD_CONTROL, "(cut)", false},
        {"an item of a generated menu never opened", "#t", 'G', wxMOD_CONTROL, "(gain generated)", false},
        {"Shift told apart", "#t", 'Z', wxMOD_CONTROL | wxMOD_SHIFT, "(redo)", false},
        {"without Shift", "#t", 'Z', wxMOD_CONTROL, "(undo)", false},
        {"a key no item has", "#t", 'U', wxMOD_CONTROL, "()", true},
    };
    for (const Case& c : cases) {
        Eval(c.before);
        Press(c.key, c.modifiers);
        EXPECT_EQ(Eval("ran"), c.ran) << c.name;
        // Searches for the key's own code, as pressing Ctrl or Shift can leave codes of its own in
        // the list.
        const bool through = std::find(keysThrough_.begin(), keysThrough_.end(), c.key) != keysThrough_.end();
        EXPECT_EQ(through, c.goesOn) << c.name;
    }
}

TEST_F(ItemShortcutKeys, RunningAnItemKeepsTheMarkTheScriptsGaveIt)
{
    // With `ready` true the thunk of Cut returns the empty list, which means enabled and
    // unchecked.
    Eval("(set! ready #t)");
    for (int i = 0; i < 2; ++i) {
        Press('M', wxMOD_CONTROL);
        Press('X', wxMOD_CONTROL);
    }
    wxMenuItem* mark = Item("Edit", "Mark");
    wxMenuItem* cut = Item("Edit", "Cut");
    ASSERT_TRUE(mark && cut);
    EXPECT_TRUE(mark->IsChecked()) << "#:checked stays";
    EXPECT_FALSE(cut->IsChecked()) << "the state thunk says unchecked";

    // Chosen as from the menu: GTK toggles the mark on the way, the item gets its own back.
    for (wxMenuItem* item : {mark, cut}) {
        // Flips the mark by hand to imitate the toolkit's toggle: Mark goes from checked to
        // unchecked, Cut the other way. Handling the event must undo both.
        item->Check(!item->IsChecked());
        wxCommandEvent chosen(wxEVT_MENU, item->GetId());
        chosen.SetEventObject(frame_);
        frame_->GetEventHandler()->ProcessEvent(chosen);
    }
    // Looked up afresh, so the checks do not depend on the old item objects having survived the
    // action.
    mark = Item("Edit", "Mark");
    cut = Item("Edit", "Cut");
    ASSERT_TRUE(mark && cut);
    EXPECT_TRUE(mark->IsChecked());
    EXPECT_FALSE(cut->IsChecked());
}

} // namespace

int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
