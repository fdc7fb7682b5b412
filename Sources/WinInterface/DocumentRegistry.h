#pragma once
// The open documents by number. Numbers start at 1 and are never reused while
// the process runs; 0 names the current document wherever a number is taken.
// Every walk goes from the highest number down, so the newest document comes
// first. Main thread only, except the two update-checker callbacks.

#include <vector>

namespace PN {
class WaveViewEngine;

class WinDocument;
class WinDocumentView;

int RegisterDocument(WinDocument* document);
void UnregisterDocument(WinDocument* document, int number);

// Makes the document current and tells the scripts ("current-document-changed");
// setting the number that is already current does nothing.
void SetCurrentDocument(int number);
int CurrentDocumentID();
WinDocument* CurrentDocument();
WaveViewEngine* CurrentEngine();

WinDocument* GetDocument(int number);
WaveViewEngine* EngineForDocument(int number);
std::vector<int> DocumentIDs();
int CountDocuments();
WinDocumentView* GetWinDocumentView(WinDocument* document);
bool HasUnsavedDocuments();

// Moves the scripts' floating frames (not sheets) under a document's window:
// n >= 1 that document's; n <= 0 the highest-numbered document other than -n.
void ReparentFloatingWindows(int number);

// For the update checker, called on its own thread: whether the program may
// shut down (answered on the main thread), and a request to leave the main loop.
int CanShutdownCallback();
void ShutdownRequestCallback();

} // namespace PN
