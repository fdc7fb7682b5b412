#pragma once
// Makes FinishProcessingEffect wait on the main thread in a nested GUI event
// loop, which keeps serving window events, the main run loop's posted calls
// and the real-time trigger sweeps while a node finishes. The application
// calls it once at start-up, after the toolkit is initialised.

namespace PN {

void UseGuiEventLoopForFinishing();

} // namespace PN
