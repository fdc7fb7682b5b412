// The scripts' message boxes ("show-alert", "show-alert-ext") and the
// procedures whose result is fixed on this platform.
//
// Every alert and every answer goes to the log, so that a user's log shows
// what the program asked and what was answered.

#include "Corvel/CorvelSchemeTypes.h"
#include "Utils/Assert.h"
#include "Utils/Gui/CustomMessageDialog.h"
#include "Utils/Gui/KeepRunningThroughDialog.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"

#include <libguile.h>
#include <wx/artprov.h>
#include <wx/toplevel.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace PN {
namespace {

// The style symbol's icon; absent (SCM_UNDEFINED) is the warning icon.
wxString IconFor(SCM style, int position, const char* procedure)
{
    if (SCM_UNBNDP(style))
        return wxART_WARNING;
    CatchSchemeError([&] {
        if (!scm_is_symbol(style))
            scm_wrong_type_arg_msg(procedure, position, style, "symbol");
    });
    if (scm_is_eq(style, scm_from_utf8_symbol("warning")))
        return wxART_WARNING;
    if (scm_is_eq(style, scm_from_utf8_symbol("info")))
        return wxART_INFORMATION;
    if (scm_is_eq(style, scm_from_utf8_symbol("critical")))
        return wxART_ERROR;
    PN_ASSERT(false).Value("style", DisplayText(style));
    return wxART_WARNING;
}

std::vector<SCM> ListElements(SCM list, int position, const char* procedure)
{
    return CatchSchemeError([&] {
        if (scm_is_false(scm_list_p(list)))
            scm_wrong_type_arg_msg(procedure, position, list, "list");
        return FromSCM<std::vector<SCM>>(list, position, procedure);
    });
}

// Without a check-box label the alert has no check box; `extended` actions
// take whether the box was ticked, the others take nothing.
void ShowAlert(const window& owner, SCM titles, SCM actions, const std::string& title,
               const std::string& description, const std::string& checkBoxLabel, SCM style, bool extended)
{
    const char* procedure = extended ? "show-alert-ext" : "show-alert";
    std::vector<std::string> labels;
    for (SCM label : ListElements(titles, 2, procedure))
        labels.push_back(CatchSchemeError([&] { return FromSCM<std::string>(label, 2, procedure); }));
    // Still held by the caller's list, which the collector sees.
    const std::vector<SCM> acts = ListElements(actions, 3, procedure);
    const wxString icon = IconFor(style, extended ? 7 : 6, procedure);

    if (labels.size() != acts.size())
        Assertion("titles.size() == acts.size()", __FILE__, __LINE__, __PRETTY_FUNCTION__)
            .Value("titles.size()", labels.size())
            .Value("acts.size()", acts.size());

    std::ostringstream buttons;
    for (size_t i = 0; i < labels.size(); ++i)
        buttons << (i ? ", " : "") << labels[i];
    PN_LOG_INFO << "Showing alert:\n - Title: " << title << "\n - Description: " << description
                << "\n - Buttons: [" << buttons.str() << "]";

    int pressed = -1;
    bool ticked = false;
    {
        wxArrayString buttonLabels;
        for (const std::string& label : labels)
            buttonLabels.Add(wxString::FromUTF8(label));
        wxWindow* parent = owner.wx() ? wxGetTopLevelParent(owner.wx()) : nullptr;
        KeepRunningThroughDialog keep;
        CustomMessageDialog dialog(parent, wxString::FromUTF8(title), wxString::FromUTF8(description), buttonLabels,
                                   icon, wxString::FromUTF8(checkBoxLabel));
        pressed = dialog.ShowModal();
        ticked = dialog.IsChecked();
    }
    // The dialog is gone before any action runs: an action that raises
    // leaves nothing of it behind.
    if (pressed >= 0 && size_t(pressed) < labels.size())
        PN_LOG_INFO << "Clicked \"" << labels[pressed] << "\"";
    if (pressed < 0 || size_t(pressed) >= acts.size())
        return;
    // An extended action is the caller's own continuation and is called
    // directly: its error reaches the caller of the alert (carried past
    // this frame's objects). A plain action goes through
    // "call-with-handler", like every call from the program.
    if (extended) {
        SCM act = acts[pressed];
        CatchSchemeError([act, ticked] { scm_call_1(act, scm_from_bool(ticked)); });
        return;
    }
    CallGuile(GuileCallSite(acts[pressed], "the clicked alert action"));
}

void show_alert_4(window owner, SCM titles, SCM actions, const char* title)
{
    ShowAlert(owner, titles, actions, title, "", "", SCM_UNDEFINED, false);
}

void show_alert_5(window owner, SCM titles, SCM actions, const char* title, const char* description)
{
    ShowAlert(owner, titles, actions, title, description, "", SCM_UNDEFINED, false);
}

void show_alert_6(window owner, SCM titles, SCM actions, const char* title, const char* description, SCM style)
{
    ShowAlert(owner, titles, actions, title, description, "", style, false);
}

void show_alert_ext_6(window owner, SCM titles, SCM actions, const char* title, const char* description,
                      const char* checkBox)
{
    ShowAlert(owner, titles, actions, title, description, checkBox, SCM_UNDEFINED, true);
}

void show_alert_ext_7(window owner, SCM titles, SCM actions, const char* title, const char* description,
                      const char* checkBox, SCM style)
{
    ShowAlert(owner, titles, actions, title, description, checkBox, style, true);
}

void set_main_menu(SCM) {}
void set_editing_keyboard_shortcuts(bool) {}

// Called directly: its errors reach the caller.
void add_autorelease_pool(SCM thunk)
{
    CatchSchemeError([&] {
        if (scm_is_false(scm_procedure_p(thunk)))
            scm_wrong_type_arg_msg("add-autorelease-pool", 1, thunk, "procedure");
        scm_call_0(thunk);
    });
}

bool is_not_compiling()
{
    return true;
}

} // namespace

void RegisterAlertSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("show-alert", "show_alert", show_alert_4, show_alert_5, show_alert_6),
        PN_SCHEME_DISPATCHER("show-alert-ext", "show_alert_ext", show_alert_ext_6, show_alert_ext_7),
        PN_SCHEME_PROCEDURE("set-main-menu", set_main_menu),
        PN_SCHEME_PROCEDURE("set-editing-keyboard-shortcuts", set_editing_keyboard_shortcuts),
        PN_SCHEME_PROCEDURE("add-autorelease-pool", add_autorelease_pool),
        PN_SCHEME_PROCEDURE("is-not-compiling", is_not_compiling),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
