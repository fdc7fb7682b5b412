// The scripts' file and folder panels: each is modal over the script's window
// (or over nothing once that window is gone) and answers by calling the
// script's callback once, before the procedure returns: with the choice, or
// with #f when the panel was cancelled. Also "browse-dir", which shows a
// folder in the desktop's file browser.

#include "SchemeFunctions/SystemProcedures.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Platform/ShellOpen/ShellOpen.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Win/UTF8Path.h"

#include <libguile.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace PN {
namespace {

constexpr const char* kFilesTitle = "Select Files";
constexpr const char* kFolderTitle = "Select Folder";

wxString Text(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// A panel says what it is for when the script that opens it names that in
// the scripts' `panel-title` (with-panel-title binds it around the call), as
// Export Movie does; otherwise it keeps its general title.
wxString PanelTitle(const char* general)
{
    SCM title = SCM_BOOL_F;
    CatchGuileErrors([&] { title = LookupSCMValue("panel-title"); });
    if (scm_is_string(title))
        return wxString::FromUTF8(FromSCM<std::string>(title));
    return Text(general);
}

// The list readers take a value that is no list for an empty one; the scripts
// get the interpreter's wrong-type error for it instead.
void CheckList(SCM value, int position, const char* procedure, const char* expected)
{
    if (scm_is_false(scm_list_p(value)))
        CatchSchemeError([&] { scm_wrong_type_arg_msg(procedure, position, value, expected); });
}

void Answer(SCM callback, SCM answer)
{
    CallGuile(GuileCallSite(callback, "panel callback"), answer);
}

// "Wave|*.wav|AIFF|*.aif": the descriptions as given.
std::string SaveWildcard(const std::vector<std::pair<std::string, std::string>>& types)
{
    std::string wildcard;
    for (const auto& [description, extension] : types) {
        if (!wildcard.empty())
            wildcard += "|";
        wildcard += description + "|*." + extension;
    }
    return wildcard;
}

std::string DisplayName(std::string type)
{
    for (char& c : type)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return type;
}

// "WAV, MP3 Files|*.wav;*.mp3|WAV Files|*.wav|MP3 Files|*.mp3": a combined
// entry first when there are several types.
std::string OpenWildcard(const std::vector<std::string>& types)
{
    std::string wildcard;
    if (types.size() >= 2) {
        std::string names, patterns;
        for (const std::string& type : types) {
            names += (names.empty() ? "" : ", ") + DisplayName(type);
            patterns += (patterns.empty() ? "*." : ";*.") + type;
        }
        wildcard = names + " Files|" + patterns;
    }
    for (const std::string& type : types) {
        if (!wildcard.empty())
            wildcard += "|";
        wildcard += DisplayName(type) + " Files|*." + type;
    }
    return wildcard;
}

std::string ChosenPath(const wxString& path)
{
    return ToUTF8Path(path);
}

void run_save_panel(window owner, const char* folder, const char* name, const char* extension, SCM callback)
{
    SCM answer = SCM_BOOL_F;
    {
        wxFileDialog panel(owner.wx(), PanelTitle(kFilesTitle), Text(folder), Text(name),
                           wxString::FromUTF8(std::string("*.") + extension), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (panel.ShowModal() == wxID_OK)
            answer = ToSCM(ChosenPath(panel.GetPath()));
    }
    Answer(callback, answer);
}

void run_save_panel_ext_win(window owner, const char* folder, const char* name, SCM types, int index,
                            SCM callback)
{
    CheckList(types, 4, "run-save-panel-ext-win", "list of pairs of strings");
    const auto pairs = CatchSchemeError([&] {
        return FromSCM<std::vector<std::pair<std::string, std::string>>>(types, 4, "run-save-panel-ext-win");
    });
    SCM answer = SCM_BOOL_F;
    {
        wxFileDialog panel(owner.wx(), PanelTitle(kFilesTitle), Text(folder), Text(name), wxString::FromUTF8(SaveWildcard(pairs)),
                           wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        panel.SetFilterIndex(index);
        if (panel.ShowModal() == wxID_OK)
            answer = scm_cons(ToSCM(ChosenPath(panel.GetPath())), ToSCM(panel.GetFilterIndex()));
    }
    Answer(callback, answer);
}

void run_open_panel(window owner, const char* folder, const char* name, SCM types, SCM callback)
{
    if (!scm_is_string(types))
        CheckList(types, 4, "run-open-panel", "string or list of strings");
    const std::vector<std::string> list = scm_is_string(types)
                                              ? std::vector<std::string>{FromSCM<std::string>(types)}
                                              : CatchSchemeError([&] {
                                                    return FromSCM<std::vector<std::string>>(types, 4, "run-open-panel");
                                                });
    SCM answer = SCM_BOOL_F;
    {
        wxFileDialog panel(owner.wx(), PanelTitle(kFilesTitle), Text(folder), Text(name), wxString::FromUTF8(OpenWildcard(list)),
                           wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (panel.ShowModal() == wxID_OK)
            answer = ToSCM(ChosenPath(panel.GetPath()));
    }
    Answer(callback, answer);
}

void run_open_files_or_dir_panel(window owner, const char* folder, SCM callback)
{
    SCM answer = SCM_BOOL_F;
    {
        wxFileDialog panel(owner.wx(), PanelTitle(kFilesTitle), Text(folder), wxString(), wxFileSelectorDefaultWildcardStr,
                           wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        if (panel.ShowModal() == wxID_OK) {
            wxArrayString paths;
            panel.GetPaths(paths);
            std::vector<std::string> chosen;
            for (const wxString& path : paths)
                chosen.push_back(ChosenPath(path));
            answer = ToSCM(chosen);
        }
    }
    Answer(callback, answer);
}

void run_open_dir_panel(window owner, const char* folder, SCM callback)
{
    SCM answer = SCM_BOOL_F;
    {
        wxDirDialog panel(owner.wx(), PanelTitle(kFolderTitle), Text(folder), wxDD_DEFAULT_STYLE);
        if (panel.ShowModal() == wxID_OK)
            answer = ToSCM(ChosenPath(panel.GetPath()));
    }
    Answer(callback, answer);
}

void browse_dir(const char* path)
{
    // The desktop's answer is of no interest here: a folder that cannot be
    // shown is no error for the script.
    ShellOpen(path, nullptr);
}

} // namespace

void RegisterPanelSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("run-save-panel", run_save_panel),
        PN_SCHEME_PROCEDURE("run-save-panel-ext-win", run_save_panel_ext_win),
        PN_SCHEME_PROCEDURE("run-open-panel", run_open_panel),
        PN_SCHEME_PROCEDURE("run-open-files-or-dir-panel", run_open_files_or_dir_panel),
        PN_SCHEME_PROCEDURE("run-open-dir-panel", run_open_dir_panel),
        PN_SCHEME_PROCEDURE("browse-dir", browse_dir),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
