#pragma once
// Connects the engine's notifications to the text-script and video windows.

namespace PN {

// Once at start-up (tests call it too); main thread.
void InstallScriptWindowHooks();

} // namespace PN
