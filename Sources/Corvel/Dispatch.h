#pragma once
// Control events reach the scripts through one dispatcher procedure, which
// they install with "set-the-function". While it runs, "current-view" and
// "current-window" name the control and its top-level window. Main thread.

class wxEvent;
class wxWindow;

namespace PN {

// Calls the dispatcher (through "call-with-handler", no arguments) for an
// event of `control`. A button takes the focus first, so that a field being
// edited reports its change before the button's action runs. A dispatch made
// while another runs leaves the outer one's current view and window as they
// were; without a dispatcher nothing is called.
void DispatchViewEvent(wxWindow* control);
// The handler the factories bind for their controls' events: dispatches for
// the event's source window (nothing when it has none). Does not skip.
void DispatchControlEvent(const wxEvent& event);

// The control and window of the running dispatch; null outside one.
wxWindow* CurrentDispatchView();
wxWindow* CurrentDispatchWindow();

} // namespace PN
