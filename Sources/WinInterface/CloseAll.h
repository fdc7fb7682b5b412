#pragma once
// The part of a close-all that a document's save completion reaches: whether
// one is waiting, and continuing or abandoning it. The document flow installs
// the real close-all; until it does, none is ever in progress.

#include <functional>

namespace PN {

struct CloseAllHooks {
    std::function<bool()> inProgress;
    std::function<void()> continueCloseAll;
    std::function<void()> abandonCloseAll;
};
void SetCloseAllHooks(CloseAllHooks hooks);

bool IsCloseAllInProgress();
void ContinueCloseAll();
// Ends a pending close-all without running its continuation.
void AbandonCloseAll();

} // namespace PN
