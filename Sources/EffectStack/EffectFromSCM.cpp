#include "EffectStack/EffectFromSCM.h"

#include "Utils/GuileUtils/CallGuile.h"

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

} // namespace

void DeliverConvertedEffect(const SoundEffectPtr& node)
{
    // No lock: it runs inside the conversion that holds it.
    ConversionSlot() = node;
}

SoundEffectPtr FromSCMHelper<SoundEffectPtr>::Impl(SCM value, unsigned long, const char*)
{
    std::lock_guard<std::mutex> lock(ConversionLock());
    // The protocol catches every Scheme error, so no non-local exit leaves the lock held.
    CallGuile(GuileCallSite("convert-effect-from-scm"), value);
    SoundEffectPtr node;
    node.swap(ConversionSlot());
    return node;
}

} // namespace PN
