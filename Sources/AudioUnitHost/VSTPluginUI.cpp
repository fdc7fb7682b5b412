#include "AudioUnitHost/VSTPluginUI.h"

#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "AudioUnitHost/NativeWindow.h"
#include "Corvel/WindowRegistry.h"
#include "Platform/VST2/VST2ABI.h"

namespace PN {

// The window an editor lives in. It takes the sizes and the first real
// position the layout gives it, then keeps its size until the plug-in asks
// for another one: plug-ins draw at a fixed size.
class VSTParentWindow : public wxWindow {
public:
    VSTParentWindow(wxWindow* parent, VSTPluginUI* ui)
        : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr), ui_(ui)
    {
        SetDoubleBuffered(false);
        SetBackgroundStyle(wxBG_STYLE_PAINT);
    }

    // Destroyed with its parent while the editor is open: the editor closes
    // now, while the native window still exists.
    ~VSTParentWindow() override
    {
        if (ui_)
            ui_->Close();
    }

    VSTPluginUI* ui_;
    bool acceptSizes_ = true;

protected:
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override
    {
        if (!acceptSizes_)
            return;
        wxWindow::DoSetSize(x, y, width, height, sizeFlags);
        if (x > 0 || y > 0)
            acceptSizes_ = false;
    }
};

class VSTEditTimer : public wxTimer {
public:
    explicit VSTEditTimer(VSTPluginUI* ui) : ui_(ui) {}
    void Notify() override { ui_->effect_->dispatcher(ui_->effect_, effEditIdle, 0, 0, nullptr, 0.0f); }

private:
    VSTPluginUI* ui_;
};

VSTPluginUI::VSTPluginUI(VSTPlugin*, AEffect* effect, wxWindow* parent) : effect_(effect)
{
    window_ = new VSTParentWindow(parent, this);
    // Some plug-ins want to be asked before they open; the answer is not used.
    ERect* rect = nullptr;
    effect_->dispatcher(effect_, effEditGetRect, 0, 0, &rect, 0.0f);
    effect_->dispatcher(effect_, effEditOpen, 0, 0, reinterpret_cast<void*>(NativeWindowId(window_)), 0.0f);
    rect = nullptr;
    effect_->dispatcher(effect_, effEditGetRect, 0, 0, &rect, 0.0f);
    if (rect) {
        editorWidth_ = rect->right - rect->left;
        editorHeight_ = rect->bottom - rect->top;
    }
    window_->SetMinSize(wxSize(editorWidth_, editorHeight_));
    window_->SetSize(wxSize(editorWidth_, editorHeight_));
    RegisterCorvelWindow(window_);
    timer_ = std::make_unique<VSTEditTimer>(this);
    timer_->Start(100, wxTIMER_CONTINUOUS);
}

VSTPluginUI::~VSTPluginUI()
{
    Close();
    timer_.reset();
}

void VSTPluginUI::Close()
{
    if (!window_)
        return;
    timer_.reset();
    effect_->dispatcher(effect_, effEditClose, 0, 0, nullptr, 0.0f);
    window_->ui_ = nullptr;
    ForgetCorvelWindowTree(window_);
    window_ = nullptr;
}

wxWindow* VSTPluginUI::Window() const
{
    return window_;
}

void VSTPluginUI::Resize(int width, int height)
{
    if (!window_)
        return;
    wxWindow* top = wxGetTopLevelParent(window_);
    if (!top || top == window_)
        return;
    const wxSize size = top->GetSize();
    if (borderWidth_ == -1) {
        borderWidth_ = size.x - editorWidth_;
        borderHeight_ = size.y - editorHeight_;
    }
    window_->acceptSizes_ = true;
    top->SetSize(-1, -1, width + borderWidth_, height + borderHeight_, 0);
    // The toolkit lays a realised top-level window out later, when the window
    // system confirms its new size, and by then the window takes no sizes:
    // it takes the one the plug-in asked for now.
    if (window_)
        window_->SetSize(wxSize(width, height));
    if (window_)
        window_->acceptSizes_ = false;
}

} // namespace PN
