// The desktop and the document windows as the scripts reach them: the error
// box of a document that failed to open, document windows and the status bar,
// menus and shortcuts, opening files and addresses, scrubbing and appearance, the about box,
// extended attributes, local time, the toolkit's assertion and thread classes.

#include "SchemeFunctions/SystemProcedures.h"

#include "AudioIO/Scrubber.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Menus/CustomShortcuts.h"
#include "Platform/ShellOpen/ShellOpen.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/GuileUtils/ThreadQOSConversions.h"
#include "Utils/Threads.h"
#include "Win/Appearance.h"
#include "Win/SchemeUrl.h"
#include "Win/Startup.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/StatusBarView.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"

#include <gtk/gtk.h>
#include <libguile.h>
#include <wx/aboutdlg.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace PN {
namespace {

// What "win-current-thread" answers: whichever thread passes it on means itself.
constexpr uint64_t kCurrentThread = ~uint64_t(1);

// ------------------------------------------------------------ error box

void PresentError(const StdStringObject& path, bool cacheFailure)
{
    ShowCouldNotOpenBox(*path.text, cacheFailure);
}

} // namespace

void ShowCouldNotOpenBox(const std::string& whole, bool cacheFailure)
{
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const char* detail =
        cacheFailure
            ? "The cache file could not be allocated. There may not be enough free space on your hard disk to load "
              "this file."
            : "Couldn't open the file. It may be corrupt or a file format that Peltrane doesn't recognize.";
    const std::string title = "The document \"" + name + "\" could not be opened.";
    wxMessageDialog box(nullptr, wxString::FromUTF8(detail), wxString::FromUTF8(title), wxOK);
    box.ShowModal();
}

namespace {

// ------------------------------------------------------------ windows and menus

window document_window(int number)
{
    WinDocumentView* documentView = GetWinDocumentView(GetDocument(number));
    if (!documentView || !documentView->GetFrame())
        return window();
    return window(documentView->GetFrame());
}

// Lent, not copied: deleting it leaves the program's handle alone.
view* status_bar_view()
{
    return StatusBarView();
}

void refresh_menu_bars()
{
    for (int number : DocumentIDs())
        if (WinDocumentView* documentView = GetWinDocumentView(GetDocument(number)))
            documentView->RefreshMenu();
}

void install_custom_shortcuts(SCM list)
{
    InstallCustomShortcuts(list);
}

// ------------------------------------------------------------ the desktop

void sys_open_file(const char* path)
{
    ShellOpen(path, "sys_open_file");
}

void sys_open_url(const char* address)
{
    std::string target = address;
    if (target.rfind("file://", 0) == 0)
        target.erase(0, 7);
    ShellOpen(target, "sys_open_url");
}

bool handle_scheme_url(const char* address)
{
    return HandleSchemeUrl(address);
}

// The desktop's own preference, read before the first change overrides it.
std::optional<bool> gSystemPrefersDark;

void set_appearance_mode(const GuileSymbol& mode)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) {
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if (!gSystemPrefersDark)
            gSystemPrefersDark = current != FALSE;
        const bool dark = mode.Name() == "dark" ? true : mode.Name() == "light" ? false : *gSystemPrefersDark;
        // Setting it, even to what it is, makes the toolkit parse its whole
        // theme again (tens of milliseconds at every start).
        if ((current != FALSE) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        // Every window repaints its controls in the new colours before this
        // returns. The main one too: the toolkit tells its windows of a new
        // theme name only, never of this setting, so no window hears of it
        // but from here.
        const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
        for (wxWindow* each : windows) {
            wxSysColourChangedEvent event;
            event.SetEventObject(each);
            each->GetEventHandler()->ProcessEvent(event);
        }
    }
    NotifyAppearanceChanged();
}

void set_scrubbing_mode(const GuileSymbol& mode)
{
    SetScrubbingMode(mode);
}

void show_about_box()
{
    wxAboutDialogInfo info;
    info.SetName("Peltrane");
    info.SetVersion(wxString::FromUTF8(VersionText()), wxString());
    info.SetDescription(wxString::FromUTF8(CallGuile<std::string>("about-box-text")));
    // The toolkit's own box is modeless on this desktop; the scripts expect to wait for it.
    wxGenericAboutDialog box(info, nullptr);
    box.ShowModal();
}

// ------------------------------------------------------------ extended attributes

std::string AttributeName(const char* name)
{
    return std::string("user.") + name;
}

SCM get_xattr(const char* path, const char* name)
{
    const std::string attribute = AttributeName(name);
    std::string value;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = getxattr(path, attribute.c_str(), nullptr, 0);
        if (size < 0)
            return SCM_BOOL_F;
        value.resize(static_cast<size_t>(size));
        const ssize_t got = getxattr(path, attribute.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) // grown between the two calls: ask again
            return SCM_BOOL_F;
    }
    const size_t nul = value.find('\0');
    if (nul != std::string::npos)
        value.resize(nul);
    return ToSCM(value);
}

void set_xattr(const char* path, const char* name, const char* value)
{
    // A file system without user attributes leaves the value unwritten, silently.
    setxattr(path, AttributeName(name).c_str(), value, std::strlen(value), 0);
}

// ------------------------------------------------------------ local time

SCM localtime_ok(SCM time)
{
    const int64_t seconds = CatchSchemeError([&] { return FromSCM<int64_t>(time, 1, "localtime-ok"); });
    const time_t when = static_cast<time_t>(seconds);
    tzset(); // localtime_r alone keeps the zone it read first, whatever TZ says now
    struct tm local {};
    struct tm utc {};
    if (!localtime_r(&when, &local) || !gmtime_r(&when, &utc))
        CatchSchemeError([&] {
            scm_misc_error("localtime", "invalid time: ~a", scm_list_1(time));
        });
    long offset = (utc.tm_hour - local.tm_hour) * 3600L + (utc.tm_min - local.tm_min) * 60L + (utc.tm_sec - local.tm_sec);
    if (utc.tm_year != local.tm_year)
        offset += utc.tm_year < local.tm_year ? -86400 : 86400;
    else if (utc.tm_yday != local.tm_yday)
        offset += utc.tm_yday < local.tm_yday ? -86400 : 86400;
    SCM result = scm_c_make_vector(11, SCM_BOOL_F);
    const int fields[] = {local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday,
                          local.tm_mon, local.tm_year, local.tm_wday,  local.tm_yday, local.tm_isdst};
    for (size_t i = 0; i < 9; ++i)
        scm_c_vector_set_x(result, i, scm_from_int(fields[i]));
    scm_c_vector_set_x(result, 9, scm_from_long(offset));
    scm_c_vector_set_x(result, 10, scm_from_locale_string(local.tm_zone ? local.tm_zone : ""));
    return result;
}

// ------------------------------------------------------------ assertions and threads

void wx_assert_false()
{
    wxOnAssert(__FILE__, __LINE__, "wx_assert_false", "false", "Test assert.");
}

uint64_t win_current_thread()
{
    return kCurrentThread;
}

// A thread id names a thread of any process; only our own threads may be
// changed from a script, never another program's of the same user.
bool IsThreadOfThisProcess(uint64_t thread)
{
    if (thread == 0 || thread > static_cast<uint64_t>(std::numeric_limits<ThreadId>::max()))
        return false;
    struct stat entry {};
    return stat(("/proc/self/task/" + std::to_string(thread)).c_str(), &entry) == 0;
}

void set_win_thread_qos(uint64_t thread, SCM qos)
{
    WrapError("pn-error", "set-win-thread-qos", [&] {
        // An unknown class is logged and thrown by the conversion; WrapError
        // raises it with the conversion's message.
        const NewThreadQOS value = CatchSchemeError([&] { return QOSFromSCM(qos); });
        if (thread == kCurrentThread) {
            SetCurrentThreadQOS(value);
            return;
        }
        if (!IsThreadOfThisProcess(thread))
            throw std::runtime_error("set-win-thread-qos: " + std::to_string(thread) +
                                     " is not a thread of this process");
        SetThreadQOS(static_cast<ThreadId>(thread), value);
    });
}

} // namespace

void RegisterSystemSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("PresentError", PresentError),
        PN_SCHEME_PROCEDURE("document-window", document_window),
        PN_SCHEME_PROCEDURE("status-bar-view", status_bar_view),
        PN_SCHEME_PROCEDURE("refresh-menu-bars", refresh_menu_bars),
        PN_SCHEME_PROCEDURE("install-custom-shortcuts", install_custom_shortcuts),
        PN_SCHEME_PROCEDURE("sys-open-file", sys_open_file),
        PN_SCHEME_PROCEDURE("sys-open-url", sys_open_url),
        PN_SCHEME_PROCEDURE("set-scrubbing-mode", set_scrubbing_mode),
        PN_SCHEME_PROCEDURE("set-appearance-mode", set_appearance_mode),
        PN_SCHEME_PROCEDURE("show-about-box", show_about_box),
        PN_SCHEME_PROCEDURE("get-xattr", get_xattr),
        PN_SCHEME_PROCEDURE("set-xattr", set_xattr),
        PN_SCHEME_PROCEDURE("handle-scheme-url", handle_scheme_url),
        PN_SCHEME_PROCEDURE("localtime-ok", localtime_ok),
        PN_SCHEME_PROCEDURE("wx-assert-false", wx_assert_false),
        PN_SCHEME_PROCEDURE("win-current-thread", win_current_thread),
        PN_SCHEME_PROCEDURE("set-win-thread-qos", set_win_thread_qos),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
