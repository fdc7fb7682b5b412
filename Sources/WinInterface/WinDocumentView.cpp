#include "WinInterface/WinDocumentView.h"

#include "Corvel/Menus/WinMenu.h"
#include "Engine/WaveViewEngine.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/StatusBarView.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentFrame.h"
#include "WinInterface/WinToolbar.h"
#include "WinInterface/WinWaveViewInterface.h"
#include "WinInterface/WindowBackground.h"

#include <libguile.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(PN::WinDocumentView, wxView);

namespace PN {

wxBEGIN_EVENT_TABLE(WinDocumentView, wxView)
    EVT_SCROLL(WinDocumentView::OnScroll)
wxEND_EVENT_TABLE()

namespace {

constexpr int kMinimumWidth = 300;
constexpr int kMinimumHeight = 250;
// The step by which each new window moves right and down from the last active one.
constexpr int kCascadeOffset = 26;

int DocumentNumber(wxDocument* document)
{
    auto* winDocument = dynamic_cast<WinDocument*>(document);
    return winDocument ? winDocument->GetID() : 0;
}

int ScriptDimension(const char* procedure) { return int(CallGuile<double>(procedure)); }

bool ScriptFlag(const char* procedure)
{
    ProtectedSCM reply = CallGuile<ProtectedSCM>(procedure);
    bool flag = false;
    if (!reply.IsNull())
        WithGuile([&] { flag = scm_is_true(reply.Get()); });
    return flag;
}

// The document window opened last. The application's top window is the
// first one, so files opened together would all step down from it to the
// same place; each steps down from the one before it instead.
wxWindow* NewestDocumentFrame()
{
    for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetLast(); node; node = node->GetPrevious()) {
        auto* frame = dynamic_cast<WinDocumentFrame*>(node->GetData());
        if (frame && !frame->IsBeingDeleted())
            return frame;
    }
    return nullptr;
}

// A step that would take the window past its display's edge, where the
// place before it was whole on it, starts again from the display's top-left
// corner. A display smaller than the window keeps the plain step.
wxPoint KeptOnDisplay(const wxWindow* from, wxPoint position, const wxSize& size)
{
    const int index = wxDisplay::GetFromWindow(from);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    const wxPoint step = from->FromDIP(wxPoint(kCascadeOffset, kCascadeOffset));
    const bool fitsBefore = area.Contains(wxRect(position - step, size));
    if (fitsBefore && !area.Contains(wxRect(position, size)))
        position = area.GetTopLeft() + step;
    return position;
}

} // namespace

WinDocumentView::WinDocumentView() = default;

WinDocumentView::~WinDocumentView()
{
    if (engine_)
        engine_->SetWindow(nullptr);
    if (waveView_)
        waveView_->SetEngine(nullptr);
    interface_.reset();
}

bool WinDocumentView::OnCreate(wxDocument* document, long)
{
    const int number = DocumentNumber(document);
    int width = ScriptDimension("doc-window-width");
    int height = ScriptDimension("doc-window-height");
    if (width < kMinimumWidth + 1)
        width = kMinimumWidth;
    if (height < kMinimumHeight + 1)
        height = kMinimumHeight;

    wxPoint position;
    if (wxWindow* top = NewestDocumentFrame()) {
        // In pixels of the top window's display: 26 at 100 %, 39 at 150 %.
        position = KeptOnDisplay(top, top->GetPosition() + top->FromDIP(wxPoint(kCascadeOffset, kCascadeOffset)),
                                 top->FromDIP(wxSize(width, height)));
    } else {
        position = wxPoint(ScriptDimension("doc-window-posx"), ScriptDimension("doc-window-posy"));
    }
    const bool defaultPosition = position == wxPoint(0, 0);

    auto* frame = new WinDocumentFrame(document, this, nullptr, wxID_ANY, wxString(),
                                       defaultPosition ? wxDefaultPosition : position, wxSize(width, height),
                                       wxDEFAULT_FRAME_STYLE);
    frame->SetSize(frame->FromDIP(wxSize(width, height)));
    // The theme's window colour from the moment it is mapped, until the toolkit paints.
    FillWhenMapped(frame, [frame] { return frame->GetBackgroundColour(); });
    if (ScriptFlag("doc-window-maximized"))
        frame->Maximize();

    frame->CreateToolBar();
    toolbar_ = dynamic_cast<WinToolbar*>(frame->GetToolBar());
    PN_ASSERT(toolbar_);
    InstallMenuOpenEventHandler(frame);
    RefreshMenu();

    statusBarPanel_ = new wxWindow(frame, wxID_ANY);
    statusBarPanel_->SetMinSize(statusBarPanel_->FromDIP(wxSize(0, 20)));
    scrollbar_ = new wxScrollBar(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
    // The frame hands its events to the document manager's active view only,
    // which need not be this one (activation stops at the frame): the scroll
    // bar's events come straight here.
    for (const wxEventTypeTag<wxScrollEvent>& type :
         {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP,
          wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        scrollbar_->Bind(type, &WinDocumentView::OnScroll, this);
    waveView_ = new WinWaveView(frame);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(waveView_.get(), 1, wxEXPAND);
    sizer->Add(scrollbar_, 0, wxEXPAND);
    sizer->Add(statusBarPanel_, 0, wxEXPAND);

    statusBarPanel_->SetSize(statusBarPanel_->FromDIP(wxSize(600, 20)));
    SetStatusBarView(statusBarPanel_);
    CallGuile("create-status-bar", number);

    frame->SetSizer(sizer);
    if (defaultPosition)
        frame->Centre(wxBOTH);
    frame->Show();

    interface_ = std::make_unique<WinWaveViewInterface>(this);
    if (auto* winDocument = dynamic_cast<WinDocument*>(document))
        engine_ = winDocument->GetEngine();
    if (engine_) {
        engine_->SetWindow(interface_.get());
        waveView_->SetEngine(engine_);
    }
    CallGuile("window-did-load", number);
    return true;
}

void WinDocumentView::RefreshMenu()
{
    auto* frame = dynamic_cast<wxFrame*>(GetFrame());
    if (!frame)
        return;
    auto* bar = new wxMenuBar;
    WithGuile([&] {
        ProtectedSCM reply = CallGuile<ProtectedSCM>("generate-main-menu");
        WinMenuItem* root = nullptr;
        try {
            // Depth 2: the main menu's labels keep their mnemonic markers once more.
            root = MakeMenuItem(reply.IsNull() ? SCM_UNSPECIFIED : reply.Get(), 2);
        } catch (const std::exception& error) {
            ReportMenuBuildFailure(error);
        }
        if (!root)
            return;
        if (wxMenu* menus = root->GetSubMenu()) {
            for (size_t i = 0; i < menus->GetMenuItemCount(); ++i) {
                auto* item = dynamic_cast<WinMenuItem*>(menus->FindItemByPosition(i));
                if (!item || item->IsSeparator() || !item->GetSubMenu())
                    continue;
                // The root is deleted below: a parent link left to it would be
                // followed by every shortcut's enabled-state check.
                wxMenu* submenu = item->TakeSubMenu();
                bar->Append(submenu, wxMenuItem::GetLabelText(item->GetItemLabel()));
            }
            while (menus->GetMenuItemCount() > 0)
                menus->Destroy(menus->FindItemByPosition(0));
        }
        delete root;
    });
    frame->SetMenuBar(bar);
}

bool WinDocumentView::OnClose(bool deleteWindow)
{
    if (!wxView::OnClose(deleteWindow))
        return false;
    Activate(false);
    ReparentFloatingWindows(-DocumentNumber(GetDocument()));
    if (deleteWindow && GetFrame()) {
        GetFrame()->Destroy();
        SetFrame(nullptr);
    }
    return true;
}

void WinDocumentView::OnScroll(wxScrollEvent& event)
{
    if (!engine_ || !scrollbar_)
        return;
    int position = scrollbar_->GetThumbPosition();
    const int thumb = scrollbar_->GetThumbSize();
    if (event.GetEventType() == wxEVT_SCROLL_LINEUP)
        position -= thumb / 10;
    else if (event.GetEventType() == wxEVT_SCROLL_LINEDOWN)
        position += thumb / 10;
    const float fraction = thumb > kScrollbarRange - 1 ? 0.0f : float(position) / float(kScrollbarRange - thumb);
    engine_->ScrollToFraction(fraction);
}

void WinDocumentView::SetScrollbarPosition(float position, float visible)
{
    if (!scrollbar_)
        return;
    const int thumb = int(visible * float(kScrollbarRange));
    const int pos = int((1.0f - visible) * position * float(kScrollbarRange));
    scrollbar_->SetScrollbar(pos, thumb, kScrollbarRange, thumb, true);
}

} // namespace PN
