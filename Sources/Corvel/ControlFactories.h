#pragma once
// The scripts' "add-" procedures that make controls: each makes one control
// under its parent view (or, parked, under the parking dialog), binds what it
// reports to the dispatcher, registers it for layout and returns its view.

#include <vector>

class wxPoint;
class wxWindow;

namespace PN {

class view;
struct rect;

// The hidden dialog that holds parked views until a script places them.
// Throws when the application does not run.
wxWindow* ParkingWindow();

// A placed control's parent: the parent view's window. Throws (a Scheme
// error once it leaves the procedure) for the null view, whose window the
// toolkit would refuse, and when the application does not run.
wxWindow* PlacedParent(const view& parent);
// The rect's x and y as a top-left position in the parent, in its pixels.
wxPoint PlacedPosition(wxWindow* parent, const rect& frame);

// Adds the factories to corvel-primitive's table. Calling it again adds nothing.
void RegisterControlFactorySchemeProcedures();

// The positions of a slider's n ticks on its 0 … 10000 scale, evenly
// spaced inside it (none for n ≤ 0).
std::vector<int> SliderTickPositions(int count);

} // namespace PN
