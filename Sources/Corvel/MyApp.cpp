/*
 * Gives wxWidgets a factory for the application object and carries that object from start-up to
 * exit. OnInit starts the boot, sets up the run loop, then runs the boot callback. Until OnExit,
 * FilterEvent sees events ahead of the windows and diverts key presses while capture is enabled.
 */
#include "Corvel/MyApp.h"

#include "Corvel/CorvelWin.h"
#include "Corvel/KeyCapture.h"
#include "Corvel/RunLoopPump.h"
#include "EffectStack/CachedSoundEffect.h"
#include "EffectStack/Gui/FinishProcessingLoop.h"
#include "Utils/ApplicationActive.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"

#include <exception>

namespace PN {

namespace {

wxAppConsole* CreateMyApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Peltrane");
    return new MyApp;
}

void BindApplicationActivation(MyApp* app)
{
    app->Bind(wxEVT_ACTIVATE_APP, [](wxActivateEvent& event) {
        ApplicationActiveSignal()(event.GetActive());
        // Skipped so that other handlers of the activation still get it.
        event.Skip();
    });
}

} // namespace

MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

bool MyApp::OnInit()
{
    try {
        PN::StartBootBesideTheToolkit();
        SetUpRunLoop();
        // The callback may end the process itself (batch runs do).
        const PN::BootArguments& boot = PN::TheBootArguments();
        if (boot.callback)
            boot.callback(boot.opaque, boot.argc, boot.argv);
        PN::ResumeCollectionOnceIdle();
    } catch (const std::exception& e) {
        PN_LOG_FATAL << "MyApp::OnInit() exception: " << e;
        // Logged, then passed on, so a failed start does not return true.
        throw;
    }
    return true;
}

void MyApp::SetUpRunLoop()
{
    PN::ImplementMyRunLoopWithIdle(this);
    // The binding happens only when this callback is called, so the application object must still
    // be alive then.
    PN::SetApplicationActiveSource([this] { BindApplicationActivation(this); });
    PN::UseGuiEventLoopForFinishing();
}

int MyApp::OnExit()
{
    PN::RunExitCallbacks();
    PN::CallGuile("application-will-terminate");
    PN::CallGuile("on-exit");
    // Edits the scripts released at exit give their cache files back first.
    PN::FlushFillerRequests();
    const int result = wxApp::OnExit();
    // Stopped only after the toolkit's own exit, whose result is kept for the return.
    PN::StopMyRunLoopPump();
    return result;
}

int MyApp::FilterEvent(wxEvent& event)
{
    if (event.GetEventType() != wxEVT_CHAR_HOOK || !PN::IsKeyCaptureEnabled())
        return Event_Skip;
    auto& key = static_cast<wxKeyEvent&>(event);
    const std::string text = PN::KeyCaptureText(key.GetKeyCode(), static_cast<char32_t>(key.GetUnicodeKey()));
    // A key that yields no text goes on to its normal handling.
    if (text.empty())
        return Event_Skip;
    PN::CapturedKey(text, false, key.ShiftDown(), key.AltDown(), key.ControlDown());
    return Event_Processed;
}

void InstallMyAppFactory()
{
    wxApp::SetInitializerFunction(&CreateMyApp);
}

void SetUpTheApplicationsRunLoop()
{
    // wxTheApp must already be a MyApp, since the cast checks nothing.
    static_cast<MyApp*>(wxTheApp)->SetUpRunLoop();
}

} // namespace PN
