#pragma once
// The reading factories of the built-in edit nodes, registered with the edit
// model's registry by this explicit call (start-up makes it once; calling it
// again changes nothing).

namespace PN {

void RegisterBuiltInEffects();

} // namespace PN
