/*
 * Passes the engine's notifications on to one process-wide set of callbacks. Each function tests
 * its slot first, because calling an empty std::function throws std::bad_function_call.
 */
#include "Engine/DocumentWindowHooks.h"

namespace PN {

namespace {
DocumentWindowHooks& Hooks()
{
    // Built on first use, so even a call made during static initialisation finds a constructed,
    // empty set.
    static DocumentWindowHooks hooks;
    return hooks;
}
} // namespace

void SetDocumentWindowHooks(DocumentWindowHooks hooks) { Hooks() = std::move(hooks); }

void TextScriptCursorChanged(int document, const CursorPosition& cursor)
{
    if (Hooks().textScriptCursorChanged)
        Hooks().textScriptCursorChanged(document, cursor);
}

void TextScriptSelectionChanged(int document, const MCEnsemble& selection)
{
    if (Hooks().textScriptSelectionChanged)
        Hooks().textScriptSelectionChanged(document, selection);
}

void TextScriptMarkersChanged(int document)
{
    if (Hooks().textScriptMarkersChanged)
        Hooks().textScriptMarkersChanged(document);
}

void VideoCursorChanged(int document, const CursorPosition& cursor)
{
    if (Hooks().videoCursorChanged)
        Hooks().videoCursorChanged(document, cursor);
}

void CloseVideoWindow(int document)
{
    if (Hooks().closeVideoWindow)
        Hooks().closeVideoWindow(document);
}

} // namespace PN
