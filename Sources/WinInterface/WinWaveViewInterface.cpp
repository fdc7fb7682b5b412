/*
 * Carries the engine's requests to the window: drawing, cursor and pointer go to the wave view,
 * scroll positions to the document view. The wave view is looked up once, at construction, while
 * the engine is fetched again in each call that needs it, so it may be absent or set later. The
 * tick timer is kept alive by a stored callable alone, so emptying or replacing that callable ends
 * the timer.
 */
#include "WinInterface/WinWaveViewInterface.h"

#include "Corvel/ControlText.h"
#include "Engine/WaveViewEngine.h"
#include "OpenGL/Painter.h"
#include "WinInterface/MyTimer.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinWaveView.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <memory>

namespace PN {

bool fileDragInProgress = false;

WinWaveViewInterface::WinWaveViewInterface(WinDocumentView* view) : view_(view), waveView_(view->GetWaveView()) {}

// Emptied without being called: the timer it holds goes with it.
WinWaveViewInterface::~WinWaveViewInterface() { stopTickTimer_ = nullptr; }

void WinWaveViewInterface::UpdateViewport() { waveView_->OnSize(); }

void WinWaveViewInterface::SwapBuffers()
{
    // Without an engine nothing has been drawn, so there is nothing to show.
    if (waveView_->GetEngine())
        waveView_->SwapBuffers();
}

bool WinWaveViewInterface::RequestRedraw() { return waveView_->RequestRedraw(); }

boost::shared_ptr<Painter> WinWaveViewInterface::GetPainter() { return waveView_->GetPainter(); }

double WinWaveViewInterface::BackingScaleFactor() { return waveView_->GetDPIScaleFactor(); }

void WinWaveViewInterface::StartTickTimer()
{
    WaveViewEngine* engine = waveView_->GetEngine();
    if (!engine)
        return;
    // Shared because std::function needs a copyable callable, which a lambda holding a unique_ptr
    // is not.
    auto timer = std::make_shared<MyTimer>(engine);
    timer->Start(16, wxTIMER_CONTINUOUS);
    // Replacing the callable destroys the timer held before.
    stopTickTimer_ = [timer] {};
}

void WinWaveViewInterface::StopTickTimer()
{
    if (!stopTickTimer_)
        return;
    stopTickTimer_();
    // The callable's body is empty; dropping it here releases the timer.
    stopTickTimer_ = nullptr;
}

void WinWaveViewInterface::MousePosition(int& x, int& y)
{
    // Asked of the system, not remembered from the last mouse event, so it also holds outside the
    // window, where coordinates can be negative.
    const wxPoint point = waveView_->ScreenToClient(wxGetMousePosition());
    x = point.x;
    y = point.y;
}

void WinWaveViewInterface::SetScrollbarPosition(float position, float visibleFraction)
{
    view_->SetScrollbarPosition(position, visibleFraction);
}

void WinWaveViewInterface::SetCursor(Cursor kind) { waveView_->SetCursorType(kind); }

void WinWaveViewInterface::StartFileDrag()
{
    auto* document = dynamic_cast<WinDocument*>(view_->GetDocument());
    if (!document || document->GetID() == 0 || !document->GetEngine())
        return;
    // A file name has no folder to look up in decomposed form: plain NFC.
    const std::string name = ControlTextUTF8(wxFileNameFromPath(document->GetFilename()));
    const std::string path = document->GetEngine()->ExportForDrag(name);
    if (path.empty())
        return;
    wxFileDataObject data;
    data.AddFile(wxString::FromUTF8(path));
    wxDropSource source(data, waveView_);
    // An X pointer grab of the press would keep the drag from starting.
    waveView_->ReleaseCaptureForDrag();
    // The drag runs its own event loop inside DoDragDrop, so drop targets of this program are
    // called before it returns and must see the flag.
    fileDragInProgress = true;
    source.DoDragDrop(0);
    fileDragInProgress = false;
}

bool WinWaveViewInterface::IsMouseButtonDown() { return wxGetMouseState().LeftIsDown(); }

} // namespace PN
