#pragma once
// Closing every document before the program quits: saves and exports under
// way are waited for first (their end moves the close-all on, a failed one
// abandons it); modified documents are asked about from the newest down; a save the user starts runs on and its
// end continues (or, when it failed, abandons) the close-all; cancelling a
// prompt abandons it. The continuation runs once everything is closed.
// Only the save the close-all waits for moves it on: an export that ends
// while a question is up changes nothing. Main thread only.

#include <functional>

namespace PN {

class WinDocument;

// Starts a close-all. While one runs, a second one starts nothing: its
// continuation is kept only when the running one has none.
void CloseAllDocumentsThen(std::function<void()> continuation);
bool IsCloseAllInProgress();
// Whether a close-all waits for the end of this document's save.
bool IsCloseAllWaitingForSaveOf(int documentNumber);
// The next step: prompt the next modified document, or close everything
// and finish.
void ContinueCloseAll();
// Ends a close-all by running its continuation.
void FinishCloseAll();
// Ends a pending close-all without running its continuation.
void AbandonCloseAll();
// The newest document that still has unsaved changes, or null.
WinDocument* NextModifiedDocument();
// The newest document whose save or export is under way, or null.
WinDocument* NextDocumentBeingSaved();

// Tests stand in for the machinery as a document's save completion sees
// it; an empty set brings the real one back.
struct CloseAllHooks {
    std::function<bool(int documentNumber)> waitsForSaveOf;
    std::function<void()> continueCloseAll;
    std::function<void()> abandonCloseAll;
};
void SetCloseAllHooks(CloseAllHooks hooks);

} // namespace PN
