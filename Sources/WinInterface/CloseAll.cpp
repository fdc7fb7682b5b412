#include "WinInterface/CloseAll.h"

#include "Utils/Logging.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/WinDocument.h"

#include <wx/docview.h>

namespace PN {

namespace {

CloseAllHooks& Hooks()
{
    static CloseAllHooks hooks;
    return hooks;
}

struct PendingCloseAll {
    bool inProgress = false;
    std::function<void()> continuation;
    // The document whose save ends the wait, 0 while none is awaited.
    int waitingForSaveOf = 0;
};

PendingCloseAll& Pending()
{
    static PendingCloseAll pending;
    return pending;
}

} // namespace

void SetCloseAllHooks(CloseAllHooks hooks) { Hooks() = std::move(hooks); }

void CloseAllDocumentsThen(std::function<void()> continuation)
{
    // One close-all at a time. A second one asked for while the first one's
    // question is up (Quit pressed again) would ask about the same documents
    // and close them under that question; the first goes on alone, taking
    // over the continuation when it has none.
    if (IsCloseAllInProgress()) {
        if (!Pending().continuation)
            Pending().continuation = std::move(continuation);
        return;
    }
    Pending().inProgress = true;
    Pending().continuation = std::move(continuation);
    ContinueCloseAll();
}

bool IsCloseAllInProgress() { return Pending().inProgress; }

bool IsCloseAllWaitingForSaveOf(int documentNumber)
{
    if (Hooks().waitsForSaveOf)
        return Hooks().waitsForSaveOf(documentNumber);
    return Pending().inProgress && Pending().waitingForSaveOf == documentNumber;
}

void ContinueCloseAll()
{
    if (Hooks().continueCloseAll)
        return Hooks().continueCloseAll();
    Pending().waitingForSaveOf = 0;
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    for (;;) {
        // A save or export under way is waited for before anything is asked
        // or closed: closing its document would abandon it half written.
        if (WinDocument* busy = NextDocumentBeingSaved()) {
            PN_LOG_INFO << "Quitting waits for the save of document " << busy->GetID();
            Pending().waitingForSaveOf = busy->GetID();
            return;
        }
        WinDocument* document = NextModifiedDocument();
        if (!document) {
            if (manager)
                manager->CloseDocuments(true);
            FinishCloseAll();
            return;
        }
        const int number = document->GetID();
        const bool goOn = document->OnSaveModified();
        // The prompt's save may have finished (and closed) the document already.
        document = GetDocument(number);
        if (!goOn && !(document && document->IsSaveInProgress())) {
            AbandonCloseAll();
            return;
        }
        if (!document)
            continue;
        if (document->IsModified()) {
            // The save's end continues or abandons; a close-all that went on
            // meanwhile leaves nothing to wait for.
            Pending().waitingForSaveOf = number;
            return;
        }
        if (manager)
            manager->CloseDocument(document, true);
    }
}

WinDocument* NextDocumentBeingSaved()
{
    for (int number : DocumentIDs())
        if (WinDocument* document = GetDocument(number); document && document->IsSaveInProgress())
            return document;
    return nullptr;
}

WinDocument* NextModifiedDocument()
{
    for (int number : DocumentIDs())
        if (WinDocument* document = GetDocument(number); document && document->IsModified())
            return document;
    return nullptr;
}

void FinishCloseAll()
{
    Pending().inProgress = false;
    Pending().waitingForSaveOf = 0;
    std::function<void()> continuation = std::move(Pending().continuation);
    Pending().continuation = nullptr;
    if (continuation)
        continuation();
}

void AbandonCloseAll()
{
    if (Hooks().abandonCloseAll)
        return Hooks().abandonCloseAll();
    Pending().inProgress = false;
    Pending().continuation = nullptr;
    Pending().waitingForSaveOf = 0;
}

} // namespace PN
