#include "WinInterface/CloseAll.h"

namespace PN {

namespace {
CloseAllHooks& Hooks()
{
    static CloseAllHooks hooks;
    return hooks;
}
} // namespace

void SetCloseAllHooks(CloseAllHooks hooks) { Hooks() = std::move(hooks); }

bool IsCloseAllInProgress() { return Hooks().inProgress && Hooks().inProgress(); }

void ContinueCloseAll()
{
    if (Hooks().continueCloseAll)
        Hooks().continueCloseAll();
}

void AbandonCloseAll()
{
    if (Hooks().abandonCloseAll)
        Hooks().abandonCloseAll();
}

} // namespace PN
