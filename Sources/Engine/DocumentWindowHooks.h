#pragma once
// What the engine tells a document's text-script and video windows. Those
// windows belong to the application shell, which fills these hooks when it
// opens them; until then every notification does nothing.

#include <functional>

namespace PN {

class CursorPosition;
class MCEnsemble;

struct DocumentWindowHooks {
    std::function<void(int document, const CursorPosition& cursor)> textScriptCursorChanged;
    std::function<void(int document, const MCEnsemble& selection)> textScriptSelectionChanged;
    std::function<void(int document)> textScriptMarkersChanged;
    std::function<void(int document, const CursorPosition& cursor)> videoCursorChanged;
    std::function<void(int document)> closeVideoWindow;
};

// Replaces the hooks (empty members do nothing). Main thread.
void SetDocumentWindowHooks(DocumentWindowHooks hooks);

void TextScriptCursorChanged(int document, const CursorPosition& cursor);
void TextScriptSelectionChanged(int document, const MCEnsemble& selection);
void TextScriptMarkersChanged(int document);
void VideoCursorChanged(int document, const CursorPosition& cursor);
void CloseVideoWindow(int document);

} // namespace PN
