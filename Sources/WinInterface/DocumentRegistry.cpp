/*
 * Keeps one process-wide table from document number to WinDocument pointer, along with the number
 * and pointer of the current document. Registering hands out the next number, and the lookups, the
 * list of numbers and the search for unsaved changes read the same table. A switch of the current
 * document first moves the floating frames, then updates the current number and pointer, and only
 * then tells the scripts, so a script that asks back gets the new document. Nothing here takes a
 * lock, which is why the two callbacks at the end go through the main thread.
 */
#include "WinInterface/DocumentRegistry.h"

#include "Corvel/Windows/CorvelFrame.h"
#include "Engine/WaveViewEngine.h"
#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <map>

namespace PN {

namespace {

struct Registry {
    std::map<int, WinDocument*> documents_;
    int lastNumber = 0;
    int currentNumber = 0;
    WinDocument* current = nullptr;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

int RegisterDocument(WinDocument* document)
{
    Registry& r = TheRegistry();
    // Incremented before use: the first document gets 1, and 0 stays free to mean the current
    // document.
    const int docID = ++r.lastNumber;
    PN_ASSERT(r.documents_.find(docID) == r.documents_.end()).Value("docID", docID);
    r.documents_.emplace(docID, document);
    return docID;
}

void UnregisterDocument(WinDocument*, int id)
{
    Registry& r = TheRegistry();
    PN_ASSERT(r.documents_.find(id) != r.documents_.end()).Value("id", id);
    r.documents_.erase(id);
}

void SetCurrentDocument(int number)
{
    Registry& r = TheRegistry();
    if (number == r.currentNumber)
        return;
    // Switching to 0 passes 0 on, which excludes no document, so the frames go to the
    // highest-numbered one.
    ReparentFloatingWindows(number);
    if (number != 0) {
        r.currentNumber = number;
        r.current = GetDocument(number);
        if (r.current && r.current->GetEngine())
            r.current->GetEngine()->Stack().SetHighPriority(); // the background processor serves it first
    } else {
        r.currentNumber = 0;
        r.current = nullptr;
    }
    CallGuile("current-document-changed", number);
}

int CurrentDocumentID() { return TheRegistry().currentNumber; }

WinDocument* CurrentDocument() { return TheRegistry().current; }

WaveViewEngine* CurrentEngine()
{
    WinDocument* document = CurrentDocument();
    return document ? document->GetEngine() : nullptr;
}

WinDocument* GetDocument(int number)
{
    if (number == 0)
        return CurrentDocument();
    const auto& documents = TheRegistry().documents_;
    auto found = documents.find(number);
    return found == documents.end() ? nullptr : found->second;
}

WaveViewEngine* EngineForDocument(int number)
{
    WinDocument* document = GetDocument(number);
    return document ? document->GetEngine() : nullptr;
}

std::vector<int> DocumentIDs()
{
    std::vector<int> numbers;
    const auto& documents = TheRegistry().documents_;
    // The map is sorted by number, so documents 1, 2 and 4 give 4, 2, 1. The result is a copy and
    // does not follow later registrations.
    for (auto it = documents.rbegin(); it != documents.rend(); ++it)
        numbers.push_back(it->first);
    return numbers;
}

int CountDocuments() { return int(TheRegistry().documents_.size()); }

WinDocumentView* GetWinDocumentView(WinDocument* document)
{
    if (!document)
        return nullptr;
    // The cast gives null for a document without a view as well as for a view of another class, so
    // callers must check.
    return dynamic_cast<WinDocumentView*>(document->GetFirstView());
}

bool HasUnsavedDocuments()
{
    for (int number : DocumentIDs()) {
        WinDocument* document = GetDocument(number);
        if (document && document->IsModified())
            return true;
    }
    return false;
}

void ReparentFloatingWindows(int number)
{
    WinDocument* target = nullptr;
    if (number >= 1) {
        target = GetDocument(number);
    } else {
        // With -3 and documents 1, 2 and 3 registered, 3 is skipped and 2 becomes the target.
        for (int candidate : DocumentIDs())
            if (candidate != -number) {
                target = GetDocument(candidate);
                break;
            }
    }
    if (!target)
        return;
    WinDocumentView* view = GetWinDocumentView(target);
    if (!view || !view->DocumentFrame())
        return;
    wxWindow* parent = view->DocumentFrame();
    for (wxWindow* window : wxTopLevelWindows) {
        // Only Corvel frames that already have a parent move. Parentless frames stay independent,
        // and the target cannot become its own parent.
        auto* frame = dynamic_cast<CorvelFrame*>(window);
        if (!frame || !frame->GetParent() || frame->IsSheet() || frame == parent)
            continue;
        frame->Reparent(parent);
        // Setting and clearing stay-on-top restacks the frame above its new parent.
        frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxSTAY_ON_TOP);
        frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() & ~long(wxSTAY_ON_TOP));
    }
}

int CanShutdownCallback()
{
    // Blocks the calling thread until the main thread has looked through the documents; 1 allows
    // the shutdown, 0 refuses it.
    return MainThreadCaller().CallAndWait([] { return HasUnsavedDocuments() ? 0 : 1; });
}

void ShutdownRequestCallback()
{
    // Does not wait for the result. The application pointer is tested when the call runs, not when
    // it is queued.
    MainThreadCaller().Call([] {
        if (wxTheApp)
            wxTheApp->ExitMainLoop();
    });
}

} // namespace PN
