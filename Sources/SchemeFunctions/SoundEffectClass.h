#pragma once
// `sound_effect` and `sound_effect_weak` as script-visible classes: included
// by the layers whose procedures take or return nodes.

#include "SchemeFunctions/SoundEffectHandle.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {
SchemeTypeRecord* SoundEffectTypeRecord();
SchemeTypeRecord* SoundEffectWeakTypeRecord();
} // namespace PN

PN_SCHEME_CLASS(PN::sound_effect, "sound_effect", ::PN::SoundEffectTypeRecord());
PN_SCHEME_CLASS(PN::sound_effect_weak, "sound_effect_weak", ::PN::SoundEffectWeakTypeRecord());
