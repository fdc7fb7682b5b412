#pragma once
// The process-wide signal of the application becoming active (true) or inactive
// (false), emitted on the main thread. The audio device layer and the scripts'
// activation hook connect to it.
//
// This layer knows nothing of the GUI toolkit: the application object hands in
// the function that binds its activate event, and that binding is made on the
// signal's first use (or at once, when the signal was used before).

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

namespace PN {

boost::signals2::signal<void(bool active)>& ApplicationActiveSignal();

// Main thread. Runs `bind` once: now if the signal has been used already,
// otherwise on its first use. A second source replaces one not yet bound.
void SetApplicationActiveSource(boost::function<void()> bind);

} // namespace PN
