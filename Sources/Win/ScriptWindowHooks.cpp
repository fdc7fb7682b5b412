/*
 * Fills one table of callbacks, each of which finds a document's window by number and passes the
 * engine's event on as a direct call.
 */
#include "Win/ScriptWindowHooks.h"

#include "Engine/DocumentWindowHooks.h"
#include "InterfaceEngine/CursorPosition.h"
#include "Utils/MCEnsemble.h"
#include "Win/TextScriptWindow.h"
#include "Win/VideoWindow.h"

namespace PN {

// A window run calls this before InitializePN, a script run only once its deferred toolkit starts.
void InstallScriptWindowHooks()
{
    // Each notification reaches the newest window of the document only.
    DocumentWindowHooks hooks;
    hooks.textScriptCursorChanged = [](int document, const CursorPosition& cursor) {
        // Looked up anew at each event with nothing captured, so hooks can precede any window;
        // null drops the event.
        if (MyRichText* script = MyRichText::For(document))
            script->CursorChanged(cursor.Position());
    };
    hooks.textScriptSelectionChanged = [](int document, const MCEnsemble& selection) {
        if (MyRichText* script = MyRichText::For(document))
            script->SelectionChanged(selection.ToSingleChannel());
    };
    hooks.textScriptMarkersChanged = [](int document) {
        if (MyRichText* script = MyRichText::For(document))
            script->MatchMarkers();
    };
    hooks.videoCursorChanged = [](int document, const CursorPosition& cursor) {
        if (VideoFrame* frame = VideoFrame::For(document))
            frame->SetCursorTime(cursor.Position());
    };
    // Asked, not forced: the window's close handler takes it down.
    hooks.closeVideoWindow = [](int document) {
        // A close handler may veto this, so the window can outlive the call.
        if (VideoFrame* frame = VideoFrame::For(document))
            wxGetTopLevelParent(frame)->Close();
    };
    // Handed over last, once all five members are set.
    SetDocumentWindowHooks(std::move(hooks));
}

} // namespace PN
