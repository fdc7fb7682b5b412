#pragma once
// Window calls made later on the main thread, each skipped when its window
// has been destroyed meanwhile.

#include "Corvel/WeakWindowRef.h"

class wxDialog;
class wxWindow;

namespace PN {

// Puts a flashed view back: its default background, erased and repainted now.
void RestoreFlashedView(wxWindow* view);
// Queues the restore on the main run loop; any thread (the reference is
// released on the main thread).
void PostFlashRestore(const WeakWindowRef& view);

// Asks the dialog to close (without forcing, so its own close handling runs)
// on a later turn of the main loop. Main thread.
void PostDeferredClose(wxDialog* dialog);

} // namespace PN
