#pragma once
// Checks for newer versions of the program against the maker's update feed
// and installs one the user accepts.
//
//   PN::UpdateCheck::SetFeedURL(url);                       // empty: never a request
//   PN::UpdateCheck::SetAppDetails("Peltrane", "Peltrane", "34.3");
//   PN::UpdateCheck::SetPublicKey(base64Ed25519Key);
//   PN::UpdateCheck::SetCanShutdownCallback(...);           // asked before installing
//   PN::UpdateCheck::SetShutdownRequestCallback(...);       // after the installer started
//   PN::UpdateCheck::Init();
//
// The feed is fetched, and an update downloaded and verified, on the layer's
// own thread; both callbacks are called there, never on the main thread. The
// window runs on the main thread. The settings (last check time, automatic
// checks, interval, a skipped version) persist in the per-user folder's
// "<application>/UpdateCheck". Automatic checks are off until turned on.
//
// The feed is JSON; the item with the highest version is offered when it is
// newer than the running one:
//
//   {"items": [{"version": "35.0", "notes": "What changed.",
//               "url": "https://example.org/Peltrane-35.0.deb",
//               "signature": "<base64 Ed25519 signature of the file>"}]}
//
// An update file reaches the system (xdg-open) only after its signature
// verifies against the public key and the program may shut down; a file that
// fails, or an item without a signature, is refused and logged.

#include <cstdint>
#include <functional>
#include <string>

namespace PN::UpdateCheck {

// Configuration, on the main thread before Init.
void SetFeedURL(std::string url);
void SetAppDetails(std::string company, std::string application, std::string version);
// 32 raw Ed25519 public-key bytes in base64; without a key no update installs.
void SetPublicKey(std::string base64Key);
void SetCanShutdownCallback(std::function<bool()> canShutdown);
void SetShutdownRequestCallback(std::function<void()> shutdownRequest);

// Reads the settings and starts the layer's thread (which starts automatic
// checks when they are on). Once; a second call does nothing.
void Init();
// Stops the thread (a running transfer is abandoned) and closes the window.
// Main thread. Init may be called again afterwards.
void Cleanup();

// Seconds since 1970 of the last completed check; -1 before the first.
int64_t LastCheckTime();
// Starts a check that reports in the window whatever it finds; returns at once.
void CheckWithUI();
bool AutomaticChecks();
void SetAutomaticChecks(bool on);
// Seconds between automatic checks.
int64_t CheckInterval();
void SetCheckInterval(int64_t seconds);

// The window's name among the toplevel windows, and its controls' names.
inline constexpr const char* kWindowName = "UpdateCheckWindow";

} // namespace PN::UpdateCheck
