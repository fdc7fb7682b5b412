// Menus built from the scripts' descriptions inside the running main loop:
// the description format as one table, refreshes (generators, state thunks,
// check marks, pull-down mode) and the registry through which a chosen id
// reaches its item.

#include "Corvel/Menus/WinMenu.h"
#include "Corvel/support/CorvelHarness.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/menu.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;

// Writes an item in a compact notation: shortcut in angle brackets, * for checked, ! for disabled,
// children in parentheses. A disabled, checked item x reads "x*!", and a submenu M holding g and a
// separator reads "M(g -)". It starts from the raw label, so doubled ampersands remain visible.
std::string Describe(wxMenuItem* item)
{
    if (!item)
        return "null";
    if (item->IsSeparator())
        return "-";
    const wxString raw = item->GetItemLabel();
    std::string text(raw.BeforeFirst('\t').utf8_str());
    if (raw.Contains("\t"))
        text += "<" + std::string(raw.AfterFirst('\t').utf8_str()) + ">";
    if (item->IsCheckable() && item->IsChecked())
        text += "*";
    if (!item->IsEnabled())
        text += "!";
    if (wxMenu* submenu = item->GetSubMenu()) {
        text += "(";
        bool first = true;
        for (wxMenuItem* child : submenu->GetMenuItems()) {
            text += (first ? "" : " ") + Describe(child);
            first = false;
        }
        text += ")";
    }
    return text;
}

// Builds the entry that `expression` evaluates to, inside a menu of its own
// (so that the toolkit keeps its state), and describes it; "error" for a
// malformed entry, "scheme-error" for a Scheme error.
std::string Build(const std::string& expression, int depth, bool refresh)
{
    // Each call redefines the same global, which also keeps the description reachable for Guile's
    // collector while the item is built from it.
    Eval("(define test-entry " + expression + ")");
    std::string text;
    PN::WithGuile([&] {
        try {
            PN::WinMenuItem* item = PN::MakeMenuItem(PN::LookupSCMValue("test-entry"), depth);
            if (!item) {
                text = "null";
                return;
            }
            // A wxMenu deletes the items it holds, so the description has to be taken before this
            // block ends.
            wxMenu holder;
            PN::AppendMenuItem(&holder, item);
            // The item's own state and the contents of its submenu are brought up to date by
            // separate calls; an item without a submenu needs just the first.
            if (refresh) {
                item->Refresh();
                if (item->IsSubMenu())
                    item->GetSubMenu()->Refresh(true);
            }
            text = Describe(item);
        } catch (const PN::MenuDescriptionError&) {
            text = "error";
        } catch (const PN::DeferredSchemeError&) {
            text = "scheme-error";
        }
    });
    return text;
}

TEST(MenuDescription, EntriesBuildAsDescribed)
{
    const struct Case {
        const char* name;
        const char* entry;
        // The ampersand rows fit a depth that falls by one per level, with doubling while it is
        // above 0. Starting from 2, A&B (2) and C&D (1) are doubled, and E&F (0) stays as it is.
        int depth;
        // Thunks given by #:gen and #:val have no effect yet at this stage. That is why the
        // generated menu reads "M()" here and "M(g -)" once refreshed, with #:items ignored in
        // both.
        const char* built;     // as built
        // A state thunk replaces the initial mark: one returning #f turns "x*" into "x", while an
        // item without a thunk keeps "c*". The value 0 in #:checked counts as checked because #f
        // is the sole false value in Scheme.
        const char* refreshed; // after the item and its submenus refreshed
    } cases[] = {
        {"separator alone", "'(separator)", 0, "-", "-"},
        {"recent", "'(recent #:name \"x\")", 0, "-", "-"},
        {"windows-menu", "'(windows-menu)", 0, "-", "-"},
        {"item alone", "'(item)", 0, "null", "null"},
        {"#f", "#f", 0, "null", "null"},
        {"empty list", "'()", 0, "null", "null"},
        {"empty name", "'(item #:name \"\")", 0, "(empty)", "(empty)"},
        {"no name", "`(item #:fun ,(lambda () #t))", 0, "(empty)", "(empty)"},
        {"other head: no shortcut", "'(foo #:name \"x\" #:key \"Ctrl-S\")", 0, "x", "x"},
        {"item shortcut", "'(item #:name \"Save\" #:key \"Ctrl-S\")", 0, "Save<Ctrl+S>", "Save<Ctrl+S>"},
        {"empty shortcut", "'(item #:name \"Save\" #:key \"\")", 0, "Save", "Save"},
        {"menu ignores #:key", "'(menu #:name \"M\" #:key \"Ctrl-S\" #:items ())", 0, "M()", "M()"},
        {"later keyword wins", "'(item #:name \"a\" #:name \"b\")", 0, "b", "b"},
        {"improper list", "'(item #:name \"x\" . 5)", 0, "x", "x"},
        {"ampersands at depth 0", "'(menu #:name \"A&B\" #:items ((item #:name \"C&D\")))", 0, "A&B(C&D)",
         "A&B(C&D)"},
        {"ampersands at depth 1", "'(menu #:name \"A&B\" #:items ((item #:name \"C&D\")))", 1, "A&&B(C&D)",
         "A&&B(C&D)"},
        {"ampersands at depth 2",
         "'(menu #:name \"A&B\" #:items ((menu #:name \"C&D\" #:items ((item #:name \"E&F\")))))", 2,
         "A&&B(C&&D(E&F))", "A&&B(C&&D(E&F))"},
        {"#:gen over #:items",
         "`(menu #:name \"M\" #:gen ,(lambda () '((item #:name \"g\") (separator))) #:items ((item #:name \"i\")))",
         0, "M()", "M(g -)"},
        {"items not a list", "'(menu #:name \"M\" #:items 5)", 0, "M()", "M()"},
        {"non-list elements skipped", "'(menu #:name \"M\" #:items (5 (item #:name \"a\") \"b\"))", 0, "M(a)",
         "M(a)"},
        {"state: disabled and checked", "`(item #:name \"x\" #:val ,(lambda () '(disabled checked)))", 0, "x",
         "x*!"},
        {"state: new name keeps the shortcut",
         "`(item #:name \"x\" #:key \"Ctrl-S\" #:val ,(lambda () '(name \"y\")))", 0, "x<Ctrl+S>", "y<Ctrl+S>"},
        {"state: #f", "`(item #:name \"x\" #:checked #t #:val ,(lambda () #f))", 0, "x*", "x"},
        {"state: trailing name", "`(item #:name \"x\" #:val ,(lambda () '(checked name)))", 0, "x", "x*"},
        {"checked without thunk", "'(item #:name \"c\" #:checked 0)", 0, "c*", "c*"},
        {"#:checked #f", "'(item #:name \"c\" #:checked #f)", 0, "c", "c"},
        {"keyword without value", "'(item #:name \"x\" #:fun)", 0, "error", "error"},
        {"keyword without value below", "'(menu #:name \"M\" #:items ((item #:name \"a\") (item #:name)))", 0,
         "error", "error"},
        {"name not a string", "'(item #:name 5)", 0, "scheme-error", "scheme-error"},
    };
    // Builds the entry anew for the second check, so the refreshed text never starts from an item
    // that was already described.
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.entry, c.depth, false), c.built) << c.name;
        EXPECT_EQ(Build(c.entry, c.depth, true), c.refreshed) << c.name;
    }
}

// The caller owns the root, and the submenu pointers the tests take from it are valid while that
// root lives.
std::unique_ptr<PN::WinMenuItem> MakeRoot(const std::string& expression)
{
    Eval("(define test-entry " + expression + ")");
    return std::unique_ptr<PN::WinMenuItem>(PN::MenuItemFromSCM(PN::EvalSchemeString("test-entry").Get()));
}

// Uses the label text without mnemonics and shortcuts, so the lists compare plain names.
std::vector<std::string> Labels(wxMenu* menu)
{
    std::vector<std::string> labels;
    for (wxMenuItem* item : menu->GetMenuItems())
        labels.push_back(std::string(item->GetItemLabelText().utf8_str()));
    return labels;
}

TEST(MenuRefresh, ACheckedItemStaysCheckedUntilSetOtherwise)
{
    auto root = MakeRoot("'(menu #:name \"M\" #:items ((item #:name \"a\" #:checked #t) (item #:name \"b\")))");
    PN::WinMenu* menu = root->GetSubMenu();
    // The second pass shows that the first refresh did not use up the mark.
    for (int i = 0; i < 2; ++i) {
        menu->RefreshInGuile(true);
        EXPECT_TRUE(menu->FindItemByPosition(0)->IsChecked()) << "refresh " << i;
        EXPECT_FALSE(menu->FindItemByPosition(1)->IsChecked()) << "refresh " << i;
    }
    // A mark set from C++ must survive a refresh too, although the description still says
    // #:checked #t.
    menu->FindItemByPosition(0)->SetChecked(false);
    menu->RefreshInGuile(true);
    EXPECT_FALSE(menu->FindItemByPosition(0)->IsChecked());
}

TEST(MenuRefresh, PullDownModeHidesTheTitleEntry)
{
    Eval("(define (three) '((item #:name \"Title\") (item #:name \"a\") (item #:name \"b\")))");
    auto generated = MakeRoot("`(menu #:name \"M\" #:gen ,three)");
    // Set before the menu has any items, so the title has to be dropped when the generator's list
    // comes in.
    generated->GetSubMenu()->SetPullsDown(true);
    generated->GetSubMenu()->RefreshInGuile(false);
    EXPECT_EQ(Labels(generated->GetSubMenu()), (std::vector<std::string>{"a", "b"}));

    // The items of a fixed menu exist already, so the switch itself must remove the title, with no
    // refresh in between.
    auto fixed = MakeRoot("(list 'menu #:name \"M\" #:items (three))");
    PN::WinMenu* menu = fixed->GetSubMenu();
    menu->SetPullsDown(true);
    // Repeating the call must change nothing. Title, a, b becomes a, b on the first call; removing
    // the first entry again would leave b alone.
    menu->SetPullsDown(true);
    EXPECT_EQ(Labels(menu), (std::vector<std::string>{"a", "b"})) << "the first item goes once";
}

// The entry "bad" has #:fun without a value. In a fixed description such an entry fails the whole
// menu, as the table above expects; in a generated list its neighbours a and c remain.
TEST(MenuRefresh, AMalformedGeneratedEntryCostsOnlyItself)
{
    Eval("(define (gen) '((item #:name \"a\") (item #:name \"bad\" #:fun) (item #:name \"c\")))");
    auto root = MakeRoot("`(menu #:name \"M\" #:gen ,gen)");
    root->GetSubMenu()->RefreshInGuile(false);
    EXPECT_EQ(Labels(root->GetSubMenu()), (std::vector<std::string>{"a", "c"}));
}

// A handler that records whether an event went on past the menu handlers.
struct Chooser : wxEvtHandler {
    Chooser() { PN::InstallMenuOpenEventHandler(this); }
    // True when the event was handled here.
    bool Choose(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        // ProcessEvent returns false when no handler took the event or the one that did skipped
        // it.
        return ProcessEvent(event);
    }
};

TEST(MenuEvents, AChosenIdReachesOnlyLiveItems)
{
    Eval("(define chosen '())"
         "(define (gen) (list (list 'item #:name \"a\" #:fun (lambda () (set! chosen (cons 'a chosen))))"
         "                    '(item #:name \"quiet\")))");
    auto root = MakeRoot("`(menu #:name \"M\" #:gen ,gen)");
    PN::WinMenu* menu = root->GetSubMenu();
    menu->RefreshInGuile(false);
    // Ids are kept instead of pointers, because the next refresh destroys these items.
    const int firstA = menu->FindItemByPosition(0)->GetId();
    const int quiet = menu->FindItemByPosition(1)->GetId();
    Chooser chooser;
    EXPECT_TRUE(chooser.Choose(firstA));
    EXPECT_TRUE(chooser.Choose(quiet)) << "an item without action consumes the event";
    EXPECT_EQ(Eval("chosen"), "(a)");

    menu->RefreshInGuile(false);
    // An old id may be unknown by now or may have been given to a new item, and both are fine.
    // What must not happen is that it finds an item no longer in the menu.
    for (int old : {firstA, quiet}) {
        PN::WinMenuItem* found = PN::WinMenuItem::Find(old);
        const bool shown = found && (found == menu->FindItemByPosition(0) || found == menu->FindItemByPosition(1));
        EXPECT_TRUE(!found || shown) << "id " << old << " reaches a destroyed item";
    }
    // Automatic ids are negative, so a number above wxID_HIGHEST cannot belong to one of these
    // items.
    EXPECT_FALSE(chooser.Choose(wxID_HIGHEST + 4242)) << "an unknown id goes on";
    EXPECT_TRUE(chooser.Choose(menu->FindItemByPosition(0)->GetId()));
    // One `a` comes from before the refresh and one from after it; the quiet item and the unknown
    // id added nothing.
    EXPECT_EQ(Eval("chosen"), "(a a)");
}

TEST(MenuEvents, AnActionThatRebuildsItsOwnMenuRunsToTheEnd)
{
    // The procedure refresh-test-menu does not exist yet. Scheme looks the name up when the action
    // runs, so defining it further down is early enough.
    Eval("(define after '())"
         "(define (gen) (list (list 'item #:name \"again\" #:fun (lambda ()"
         "  (refresh-test-menu) (set! after (cons 'done after))))))");
    auto root = MakeRoot("`(menu #:name \"M\" #:gen ,gen)");
    PN::WinMenu* menu = root->GetSubMenu();
    menu->RefreshInGuile(false);
    // The action destroys the item it was called from.
    static PN::WinMenu* target;
    target = menu;
    PN::WithGuile([&] {
        // The three zeros declare no required, optional or rest arguments.
        scm_c_define_gsubr("refresh-test-menu", 0, 0, 0, reinterpret_cast<scm_t_subr>(+[]() -> SCM {
            // Calls Refresh directly, since an action called from Scheme is already in Guile mode.
            target->Refresh(false);
            return SCM_UNSPECIFIED;
        }));
    });
    Chooser chooser;
    EXPECT_TRUE(chooser.Choose(menu->FindItemByPosition(0)->GetId()));
    // The `set!` comes after the refresh in the action, so "(done)" proves that the action went on
    // once its own item had been replaced.
    EXPECT_EQ(Eval("after"), "(done)");
    EXPECT_EQ(Labels(menu), (std::vector<std::string>{"again"}));
}

TEST(MenuEvents, RegeneratedMenusNeverRunOutOfIds)
{
    // More items than the toolkit has automatic ids, made and destroyed.
    std::vector<int> ids;
    for (int i = 0; i < 40000; ++i) {
        // The item dies at the end of each pass, so one is alive at a time and the loop can finish
        // only if ids are given back.
        auto item = std::make_unique<PN::WinMenuItem>("x");
        // Samples four ids, at passes 0, 10000, 20000 and 30000, to check the sign across the
        // whole run.
        if (i % 10000 == 0)
            ids.push_back(item->GetId());
        EXPECT_EQ(PN::WinMenuItem::Find(item->GetId()), item.get());
    }
    for (int id : ids)
        EXPECT_LT(id, 0) << "an automatic id";
}

TEST(MenuText, EscapeMnemonicsDoublesEveryAmpersand)
{
    // In a wx label a single ampersand marks the mnemonic and a double one shows as a literal.
    // Each is doubled on its own, without treating an existing pair as escaped: one becomes two,
    // and two become four.
    EXPECT_EQ(PN::EscapeMnemonics("a&b&&c"), "a&&b&&&&c");
    EXPECT_EQ(PN::EscapeMnemonics(""), "");
}

} // namespace

// Menus and their events need an initialized toolkit, so the tests run from inside the main loop.
int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
