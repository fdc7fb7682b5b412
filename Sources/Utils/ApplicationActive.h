#pragma once
// The process-wide signal of the application becoming active (true) or inactive
// (false). The application object emits it on the main thread from its activate
// event; the audio device layer and the scripts' activation hook connect to it.

#include <boost/signals2/signal.hpp>

boost::signals2::signal<void(bool active)>& ApplicationActiveSignal();
