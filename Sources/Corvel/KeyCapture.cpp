#include "Corvel/KeyCapture.h"

#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/TextEncoding.h"

#include <libguile.h>
#include <wx/defs.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace PN {
namespace {

std::mutex gSlotMutex;
ProtectedSCM gKeyCaptureProcedure; // guarded by gSlotMutex
std::atomic<bool> gKeyCaptureEnabled{false};

// Swaps the slot's procedure; the one taken out is released by the caller,
// after the lock (its protection is dropped later on the main thread).
ProtectedSCM ExchangeKeyCaptureProcedure(ProtectedSCM procedure)
{
    std::lock_guard<std::mutex> lock(gSlotMutex);
    std::swap(gKeyCaptureProcedure, procedure);
    gKeyCaptureEnabled.store(!gKeyCaptureProcedure.IsNull(), std::memory_order_release);
    return procedure;
}

void enable_key_capture(SCM procedure)
{
    if (scm_is_false(scm_procedure_p(procedure)))
        throw std::invalid_argument("enable-key-capture needs a procedure of two arguments (key text, flags)");
    ExchangeKeyCaptureProcedure(ProtectedSCM(procedure));
}

void disable_key_capture()
{
    ExchangeKeyCaptureProcedure(ProtectedSCM());
}

// The scripts' key names: control characters for editing keys, and the
// private-use characters the scripts' key maps were written with for the others.
char32_t KeyCaptureCharacter(int keyCode)
{
    switch (keyCode) {
    case WXK_BACK:
    case WXK_DELETE: return 0x7F;
    case WXK_TAB: return 0x09;
    case WXK_RETURN: return 0x0D;
    case WXK_ESCAPE: return 0x1B;
    case WXK_SPACE: return 0x20;
    case WXK_UP: return 0xF700;
    case WXK_DOWN: return 0xF701;
    case WXK_LEFT: return 0xF702;
    case WXK_RIGHT: return 0xF703;
    case WXK_HOME: return 0xF729;
    case WXK_END: return 0xF72B;
    case WXK_PAGEUP: return 0xF72C;
    case WXK_PAGEDOWN: return 0xF72D;
    case WXK_HELP: return 0xF746;
    case WXK_NUMPAD_TAB: return 0x19;
    case WXK_NUMPAD_ENTER: return 0x03;
    default: break;
    }
    if (keyCode >= WXK_F1 && keyCode <= WXK_F16)
        return 0xF704 + (keyCode - WXK_F1);
    return 0;
}

} // namespace

bool IsKeyCaptureEnabled()
{
    return gKeyCaptureEnabled.load(std::memory_order_acquire);
}

void CapturedKey(const std::string& keyText, bool flag0, bool shift, bool alt, bool control)
{
    ProtectedSCM procedure; // holds the procedure for the whole call
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        procedure = gKeyCaptureProcedure;
    }
    if (procedure.IsNull())
        return;
    CallGuile(GuileCallSite(procedure.Get(), "void CapturedKey(const std::string &, bool, bool, bool, bool)"),
              keyText, std::make_tuple(flag0, shift, alt, control));
}

std::string KeyCaptureText(int keyCode, char32_t unicode)
{
    std::string text;
    if (char32_t c = KeyCaptureCharacter(keyCode))
        AppendUTF8(text, c);
    else if (unicode >= 0x20 && unicode <= 0x10FFFF && !(unicode >= 0xD800 && unicode <= 0xDFFF))
        AppendUTF8(text, unicode);
    return text;
}

void RegisterKeyCaptureSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("enable-key-capture", enable_key_capture),
        PN_SCHEME_PROCEDURE("disable-key-capture", disable_key_capture),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
