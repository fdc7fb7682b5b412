// Dark mode and its observer, the wave colours as `color` values, and the
// observer of the application becoming active.

#include "SchemeFunctions/ServiceProcedures.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "OpenGL/WaveColors.h"
#include "Utils/ApplicationActive.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Win/Appearance.h"

#include <libguile.h>

#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

// Both slots are written and read on the main thread only.
ProtectedSCM gDarkModeObserver;
ProtectedSCM gApplicationActiveObserver;

void CheckProcedure(SCM procedure, const char* what)
{
    if (scm_is_false(scm_procedure_p(procedure)))
        throw std::invalid_argument(what);
}

bool is_dark_mode() { return IsDarkMode(); }

void OnDarkModeChange(bool dark)
{
    const ProtectedSCM observer = gDarkModeObserver; // protected for the call
    if (observer.IsNull())
        return;
    CallGuile(GuileCallSite(observer.Get(), "void (anonymous namespace)::OnDarkModeChange(bool)"), dark);
}

// One handler serves every observer the scripts install: it calls whichever
// the slot holds, so a replaced observer is called once per change, not once
// per installation.
void observe_dark_mode(SCM procedure)
{
    CheckProcedure(procedure, "observe-dark-mode needs a procedure of one argument");
    if (!gDarkModeObserver.IsNull())
        Assertion("!darkModeObserver", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    gDarkModeObserver = ProtectedSCM(procedure); // the previous one is released on the main thread
    static bool connected = false;
    if (!connected) {
        connected = true;
        DarkModeValue().Observe([](const bool& dark) { OnDarkModeChange(dark); });
    }
}

std::string AppearanceSymbolName(SCM name)
{
    return scm_is_symbol(name) ? FromSCM<GuileSymbol>(name).Name() : std::string();
}

color get_wave_color(SCM name)
{
    WaveRGB rgb{0, 0, 0};
    GetWaveColorByName(AppearanceSymbolName(name), rgb);
    return color(rgb.r, rgb.g, rgb.b);
}

void set_wave_color(SCM name, const color& value)
{
    SetWaveColorByName(AppearanceSymbolName(name), value.red, value.green, value.blue);
}

// Only the first observer is ever kept; later calls change nothing.
void set_application_active_observer(SCM procedure)
{
    if (!gApplicationActiveObserver.IsNull())
        return;
    CheckProcedure(procedure, "set-application-active-observer needs a procedure of one argument");
    gApplicationActiveObserver = ProtectedSCM(procedure);
    ApplicationActiveSignal().connect([](bool active) {
        const ProtectedSCM observer = gApplicationActiveObserver;
        CallGuile(GuileCallSite(observer.Get(), "void OnApplicationActive(bool)"), active);
    });
}

} // namespace

void RegisterAppearanceSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("is-dark-mode", is_dark_mode),
        PN_SCHEME_PROCEDURE("observe-dark-mode", observe_dark_mode),
        PN_SCHEME_PROCEDURE("get-wave-color", get_wave_color),
        PN_SCHEME_PROCEDURE("set-wave-color", set_wave_color),
        PN_SCHEME_PROCEDURE("set-application-active-observer", set_application_active_observer),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
