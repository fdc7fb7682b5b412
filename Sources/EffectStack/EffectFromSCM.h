#pragma once
// Script values that stand for edit nodes. Native code that receives a value
// where a node is expected (an element of a list of nodes, the answer of a
// draggable handle) asks the scripts: it calls their "convert-effect-from-scm"
// with the value, and the scripts hand the node back by calling the primitive
// of the same name, whose body calls DeliverConvertedEffect with the node of
// its argument. Scripts whose values are node handles bind the name to the
// primitive itself; scripts that wrap nodes in values of their own unwrap
// them first. The script-visible node type lives with the Scheme API, above
// this layer; this is the part the edit model needs.
//
//   PN::SoundEffectPtr node = PN::FromSCM<PN::SoundEffectPtr>(value);   // Guile mode

#include "EffectStack/SoundEffect.h"
#include "Utils/GuileUtils/SCMFwd.h"

namespace PN {

// The node of a conversion in progress; replaces (and releases) a node
// delivered before that no conversion took.
void DeliverConvertedEffect(const SoundEffectPtr& node);

// Conversions are serialised by one process-wide lock. A conversion started
// from inside the scripts' "convert-effect-from-scm" on the same thread could
// never get it: it is refused instead.
template <>
struct FromSCMHelper<SoundEffectPtr> {
    // Never null. A nested conversion, or scripts that delivered no node (an
    // error in the scripts is logged), throw a DeferredSchemeError with the
    // key pn-error naming the caller and the value; nothing is left locked.
    static SoundEffectPtr Impl(SCM value, unsigned long position, const char* caller);
};

} // namespace PN
