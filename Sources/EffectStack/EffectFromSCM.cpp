#include "EffectStack/EffectFromSCM.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>

#include <mutex>

namespace PN {
namespace {

std::mutex& ConversionLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Written by the primitive, taken by the conversion; whatever it still holds
// at exit is released then.
SoundEffectPtr& ConversionSlot()
{
    static SoundEffectPtr slot;
    return slot;
}

// Set while this thread's conversion runs the scripts: the lock is not
// recursive, so a conversion inside it would wait for itself for ever.
thread_local bool tConverting = false;

[[noreturn]] void ThrowConversionError(const char* caller, const char* message, SCM value)
{
    throw DeferredSchemeError(scm_from_utf8_symbol("pn-error"),
                              scm_list_4(scm_from_utf8_string(caller ? caller : "convert-effect-from-scm"),
                                         scm_from_utf8_string(message), scm_list_1(value), SCM_BOOL_F));
}

} // namespace

void DeliverConvertedEffect(const SoundEffectPtr& node)
{
    // No lock: it runs inside the conversion that holds it.
    ConversionSlot() = node;
}

SoundEffectPtr FromSCMHelper<SoundEffectPtr>::Impl(SCM value, unsigned long, const char* caller)
{
    if (tConverting)
        ThrowConversionError(caller, "Cannot convert ~S to an edit node while converting another value.", value);
    SoundEffectPtr node;
    {
        std::lock_guard<std::mutex> lock(ConversionLock());
        tConverting = true;
        // The protocol catches every Scheme error, so no non-local exit leaves the lock held.
        try {
            CallGuile(GuileCallSite("convert-effect-from-scm"), value);
        } catch (...) {
            tConverting = false;
            ConversionSlot().reset();
            throw;
        }
        tConverting = false;
        node.swap(ConversionSlot());
    }
    if (!node)
        ThrowConversionError(caller, "No edit node for ~S.", value);
    return node;
}

} // namespace PN
