// The module (pn toolkit-test) of the toolkit's Scheme tests: what a person
// or the clock does to the program while a script waits (a click through the
// X server, an answer to an alert, a call a little later), and what an outside
// tool reads off a picture.
//
//   (call-later 50 thunk)        thunk runs on the main loop after ~50 ms
//   (answer-alert 1 #t)          the next alert: box ticked, button 1 clicked
//   (alert-shown?)               whether an alert is still up
//   (click-view v)               a pointer click at the control's centre
//   (pump-until thunk)           runs the main loop until thunk answers true
//   (png-size "/tmp/a.png")      (width height) as ffprobe reports them
//   (standard-output-of thunk)   what the thunk wrote to descriptor 1
//   (with-modal-guard thunk)     calls the thunk; a modal dialog still up
//                                90 s after it began is cancelled, so a
//                                missed key fails a test instead of hanging it
//   (scrubbing-mode)             the player's scrubbing mode, as a string
//   (use-as-status-bar v)        the view's control becomes the status bar
//                                "status-bar-view" answers
//   (start-tool args out)        starts a program (a list of strings) with its
//                                output to the file out; its pid
//   (end-tool pid)               ends it (SIGTERM) and waits for it
//   (type-into-window title keys) from another thread: waits for a visible
//                                window of that title, focuses it and presses
//                                the keys (xdotool key names)
//   (typist-done)                waits for that thread; whether it found the
//                                window and pressed every key

#include "Bindings/programs/ToolkitTestProcedures.h"

#include "AudioIO/Scrubber.h"
#include "Corvel/CallAfterDelay.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"
#include "Support/ToolkitPump.h"
#include "Utils/Gui/CustomMessageDialog.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/StatusBarView.h"

#include <libguile.h>
#include <wx/checkbox.h>
#include <wx/toplevel.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PN::ToolkitTest {
namespace {

CustomMessageDialog* ShownAlert()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* alert = dynamic_cast<CustomMessageDialog*>(w); alert && alert->IsModal() && alert->IsShown())
            return alert;
    return nullptr;
}

wxCheckBox* CheckBoxIn(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* box = dynamic_cast<wxCheckBox*>(child))
            return box;
        if (wxCheckBox* box = CheckBoxIn(child))
            return box;
    }
    return nullptr;
}

void call_later(int delayMs, SCM thunk)
{
    CallAfterDelay([held = ProtectedSCM(thunk)] { CallGuile(GuileCallSite(held.Get(), "call-later")); }, delayMs);
}

// Answered from a posted call once the alert's own loop runs.
void answer_alert(int press, bool tick)
{
    CorvelTest::AnswerByPostedCall([press, tick] {
        CustomMessageDialog* alert = ShownAlert();
        if (!alert)
            return false;
        if (wxCheckBox* box = CheckBoxIn(alert))
            box->SetValue(tick);
        wxCommandEvent click(wxEVT_BUTTON, CustomMessageDialog::kFirstButtonId + press);
        wxWindow* button = alert->FindWindow(click.GetId());
        if (!button)
            return false;
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        return true;
    });
}

bool alert_shown_p()
{
    return ShownAlert() != nullptr;
}

// The loop runs outside Guile mode, as the program's own loop does, so the
// dispatcher's calls enter it themselves.
bool pump_until(SCM thunk)
{
    bool done = false;
    WithoutGuile([&] {
        done = CorvelTest::PumpUntil([&] { return CallGuile<bool>(GuileCallSite(thunk, "pump-until")); },
                                     std::chrono::seconds(60));
    });
    return done;
}

bool click_view(const view& v)
{
    wxWindow* control = v.wx();
    if (!control || !control->IsShownOnScreen())
        return false;
    const wxRect area = control->GetScreenRect();
    const wxPoint centre = area.GetPosition() + area.GetSize() / 2;
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult result =
        PNTest::RunToolWith({"xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                             "click", "1"},
                            options);
    if (result.exitCode != 0)
        fprintf(stderr, "xdotool failed (%d): %s\n", result.exitCode, result.out.c_str());
    return result.exitCode == 0;
}

// #f when ffprobe cannot read the file as a picture.
SCM png_size(const std::string& path)
{
    const PNTest::ToolResult result =
        PNTest::RunToolQuietly({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", path});
    int width = 0, height = 0;
    if (result.exitCode != 0 || std::sscanf(result.out.c_str(), "%d,%d", &width, &height) != 2)
        return SCM_BOOL_F;
    return scm_list_2(scm_from_int(width), scm_from_int(height));
}

// Native writers (std::cout, printf) included. A Scheme error of the thunk
// is reported and ends the capture early.
std::string standard_output_of(SCM thunk)
{
    std::cout.flush();
    fflush(stdout);
    FILE* capture = tmpfile();
    const int saved = dup(1);
    if (!capture || saved < 0)
        throw std::runtime_error("standard output could not be captured");
    dup2(fileno(capture), 1);
    const auto report = CatchGuileErrors([&] { scm_call_0(thunk); });
    std::cout.flush();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (report)
        fprintf(stderr, "%s", report->c_str());
    std::string text;
    rewind(capture);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, capture)) > 0;)
        text.append(buffer, n);
    fclose(capture);
    return text;
}

void with_modal_guard(SCM thunk)
{
    PNTest::ModalDialogGuard guard;
    CallGuile(GuileCallSite(thunk, "with-modal-guard"));
}

std::string scrubbing_mode()
{
    switch (CurrentScrubbingMode()) {
    case ScrubbingTape:
        return "tape";
    case ScrubbingVelocity:
        return "velocity";
    case ScrubbingRepeat:
        return "repeat";
    }
    return "unknown";
}

void use_as_status_bar(const view& v)
{
    SetStatusBarView(v.wx());
}

int start_tool(SCM list, const std::string& output)
{
    std::vector<std::string> arguments;
    for (SCM rest = list; scm_is_pair(rest); rest = scm_cdr(rest))
        arguments.push_back(FromSCM<std::string>(scm_car(rest), 1, "start-tool"));
    PNTest::ToolOptions options;
    options.outputFile = output;
    options.errorsToOutput = true;
    return PNTest::StartTool(arguments, options);
}

int end_tool(int pid)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return PNTest::WaitForTool(pid);
}

// xdotool's search dies when a window goes while it walks the tree (a
// chooser makes and drops windows as it opens), so it is asked again.
std::string FindVisibleWindow(const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const PNTest::ToolResult found =
            PNTest::RunToolQuietly({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        const std::string window = found.out.substr(0, found.out.find('\n'));
        if (found.exitCode == 0 && !window.empty())
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::thread gTypist;
bool gTypistOk = false; // written by gTypist, read after it is joined

void type_into_window(const std::string& title, SCM keyList)
{
    std::vector<std::string> keys;
    for (SCM rest = keyList; scm_is_pair(rest); rest = scm_cdr(rest))
        keys.push_back(FromSCM<std::string>(scm_car(rest), 2, "type-into-window"));
    if (gTypist.joinable())
        gTypist.join();
    gTypistOk = false;
    gTypist = std::thread([title, keys] {
        const std::string window = FindVisibleWindow(title);
        bool ok = !window.empty() &&
                  PNTest::RunToolQuietly({"timeout", "60", "xdotool", "windowfocus", "--sync", window}).exitCode == 0;
        // The keys come once the panel is viewable: the toolkit maps it only
        // after the panel's own mapping has given its field the focus, and
        // the keys queue behind that. Asked of xwininfo, not of Xlib here: the
        // toolkit's X error handler is the whole process's.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ok && PNTest::RunToolQuietly({"xwininfo", "-id", window}).out.find("Map State: IsViewable") ==
                         std::string::npos) {
            ok = std::chrono::steady_clock::now() < deadline;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const std::string& key : keys)
            ok = ok && PNTest::RunToolQuietly({"timeout", "60", "xdotool", "key", key}).exitCode == 0;
        gTypistOk = ok;
    });
}

bool typist_done()
{
    bool ok = false;
    WithoutGuile([&] {
        if (gTypist.joinable())
            gTypist.join();
        ok = gTypistOk;
    });
    return ok;
}

void Define()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("call-later", call_later),
        PN_SCHEME_PROCEDURE("answer-alert", answer_alert),
        PN_SCHEME_PROCEDURE("alert-shown?", alert_shown_p),
        PN_SCHEME_PROCEDURE("pump-until", pump_until),
        PN_SCHEME_PROCEDURE("click-view", click_view),
        PN_SCHEME_PROCEDURE("png-size", png_size),
        PN_SCHEME_PROCEDURE("standard-output-of", standard_output_of),
        PN_SCHEME_PROCEDURE("with-modal-guard", with_modal_guard),
        PN_SCHEME_PROCEDURE("scrubbing-mode", scrubbing_mode),
        PN_SCHEME_PROCEDURE("use-as-status-bar", use_as_status_bar),
        PN_SCHEME_PROCEDURE("start-tool", start_tool),
        PN_SCHEME_PROCEDURE("end-tool", end_tool),
        PN_SCHEME_PROCEDURE("type-into-window", type_into_window),
        PN_SCHEME_PROCEDURE("typist-done", typist_done),
    };
    DefineSchemeModule("pn toolkit-test", procedures);
}

} // namespace

void AddModule()
{
    CorvelTest::AddSchemeTestModule("pn toolkit-test", &Define);
}

} // namespace PN::ToolkitTest
