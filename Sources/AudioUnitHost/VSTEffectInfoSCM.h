#pragma once
// The probe records as the scripts' scan callbacks receive them: association
// lists keyed by symbols, in the records' field order (Guile mode).

#include "Utils/GuileUtils/SCMFwd.h"

namespace PN {

struct VST3EffectInfo;
struct VST2EffectInfo;

// ((path . "…") (vendor . "…") (name . "…") (id . "…") (version . "…") (categories . "…"))
SCM ToSCM(const VST3EffectInfo& info);
// ((path . "…") (vendor . "…") (name . "…") (id . <exact integer>))
SCM ToSCM(const VST2EffectInfo& info);

} // namespace PN
