/*
 * Takes the update feed and public key from the environment and configures the checker with them
 * before starting it.
 */
#include "Win/UpdateChecker.h"

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Win/Startup.h"
#include "WinInterface/DocumentRegistry.h"

#include <cstdlib>

namespace PN {

namespace {
std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, which std::string cannot be built from; unset and
    // empty read alike.
    return value ? value : "";
}
} // namespace

std::string UpdateFeedURL() { return Setting("PELTRANE_UPDATE_FEED"); }

std::string UpdatePublicKey() { return Setting("PELTRANE_UPDATE_PUBLIC_KEY"); }

void InitUpdateChecker()
{
    UpdateCheck::SetFeedURL(UpdateFeedURL());
    UpdateCheck::SetAppDetails("Peltrane", "Peltrane", VersionText());
    UpdateCheck::SetPublicKey(UpdatePublicKey());
    // Both are called on the checker's own thread.
    UpdateCheck::SetCanShutdownCallback([] { return CanShutdownCallback() != 0; });
    UpdateCheck::SetShutdownRequestCallback(&ShutdownRequestCallback);
    // Last, so the checker starts with the settings and callbacks above already in place.
    UpdateCheck::Init();
}

} // namespace PN
