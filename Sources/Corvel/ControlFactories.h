#pragma once
// The scripts' "add-" procedures that make controls: each makes one control
// under its parent view (or, parked, under the parking dialog), binds what it
// reports to the dispatcher, registers it for layout and returns its view.

#include <vector>

namespace PN {

// Adds the factories to corvel-primitive's table. Calling it again adds nothing.
void RegisterControlFactorySchemeProcedures();

// The positions of a slider's n ticks on its 0 … 10000 scale, evenly
// spaced inside it (none for n ≤ 0).
std::vector<int> SliderTickPositions(int count);

} // namespace PN
