#pragma once
// The framework view of a document: it builds the document's window (menu
// bar, toolbar, wave view, scroll bar and the scripts' status-bar panel, with
// the size, place and maximised state the scripts ask for) when the document
// is created, hands the window to the document's engine, and takes it back
// before it goes. Registered as "WinDocumentView" for the document templates.
// Main thread only.

#include <wx/docview.h>
#include <wx/weakref.h>

#include "WinInterface/ToolbarHost.h"
#include "WinInterface/WinWaveView.h"

#include <memory>

class wxScrollBar;
class wxScrollEvent;

namespace PN {
class WaveViewEngine;

class WinWaveViewInterface;

// The scroll bar maps the visible part of the sound onto this range.
inline constexpr int kScrollbarRange = 1000000;

class WinDocumentView : public wxView, public ToolbarHost {
public:
    WinDocumentView();
    // Detaches the engine from this window first.
    ~WinDocumentView() override;

    void OnDraw(wxDC*) override {}
    void OnUpdate(wxView*, wxObject*) override {}
    // Builds the window; always true.
    bool OnCreate(wxDocument* document, long flags) override;
    bool OnClose(bool deleteWindow) override;

    // The window that holds the document (the scripts' floating frames go under it).
    virtual wxWindow* DocumentFrame() const { return GetFrame(); }

    // Rebuilds the frame's menu bar from the scripts' "generate-main-menu".
    void RefreshMenu();
    WinToolbar* Toolbar() const override { return toolbar_; }

    // position and visible fraction from 0 to 1, as the engine reports them.
    void SetScrollbarPosition(float position, float visible);
    WinWaveView* GetWaveView() const { return waveView_.get(); }
    wxScrollBar* GetScrollbar() const { return scrollbar_; }
    wxWindow* GetStatusBarPanel() const { return statusBarPanel_; }
    WinWaveViewInterface* GetInterface() const { return interface_.get(); }
    void OnScroll(wxScrollEvent& event);

    // The scripts' toolbar procedures reach the frame's toolbar here.
    WinToolbar* toolbar_ = nullptr;

private:
    WaveViewEngine* engine_ = nullptr;
    std::unique_ptr<WinWaveViewInterface> interface_;
    wxScrollBar* scrollbar_ = nullptr;
    wxWeakRef<WinWaveView> waveView_;
    wxWindow* statusBarPanel_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WinDocumentView);
    wxDECLARE_EVENT_TABLE();
};

} // namespace PN
