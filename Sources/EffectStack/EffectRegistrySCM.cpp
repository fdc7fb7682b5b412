/*
 * Converts a Guile value to its serial form and hands it to DeserializeEffect, on a thread already
 * in Guile mode.
 */
#include "EffectStack/EffectRegistry.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Serial.h"

namespace PN {

SoundEffectPtr DeserializeEffectFromSCM(SCM value, const std::vector<SoundEffectPtr>& dependencies)
{
    AssertGuileMode();
    const Serial::Value converted = FromSCM<Serial::Value>(value, 0, "FromSCM");
    return DeserializeEffect(converted, dependencies);
}

} // namespace PN
