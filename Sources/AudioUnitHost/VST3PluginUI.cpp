/*
 * Opens a plug-in's editor in a child window and takes it down again. The constructor obtains a
 * controller, connects it with the component, creates the view, sizes a holder window to it and
 * attaches it. From then on sizes travel two ways: size events on the holder go to the view's
 * onSize, while ResizeToView applies the view's own size to the top-level window and the holder.
 * Holder and editor point at each other, and whichever goes first clears the other's pointer.
 * TearDown serves both the destructor and a failed construction.
 */
#include "AudioUnitHost/VST3PluginUI.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#include <stdexcept>

#include "AudioUnitHost/NativeWindow.h"
#include "AudioUnitHost/VST3EditorHost.h"
#include "AudioUnitHost/VST3HostObjects.h"
#include "Corvel/WindowRegistry.h"
#include "Platform/VST3/Module.h"
#include "Platform/VST3/VST3Editor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace PN {

// The child window a view is attached to. It keeps the difference between
// the top-level window's size and its own, measured once, on the first size
// setting after the view is attached.
class VST3HolderWin : public wxWindow {
public:
    VST3HolderWin(wxWindow* parent, VST3PluginUI* ui)
        : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr), ui_(ui)
    {
        SetDoubleBuffered(false);
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_SIZE, &VST3HolderWin::OnSize, this);
    }

    ~VST3HolderWin() override
    {
        if (ui_)
            ui_->HolderDestroyed();
        ui_ = nullptr;
        ForgetCorvelWindowTree(this);
    }

    // The top-level window's size less this window's, now.
    void MeasureBorder()
    {
        wxWindow* top = wxGetTopLevelParent(this);
        if (!top || top == this)
            return;
        const wxSize outer = top->GetSize();
        const wxSize inner = GetSize();
        // An 820 by 660 top-level window around an 800 by 600 holder gives a border of 20 by 60.
        borderWidth_ = outer.x - inner.x;
        borderHeight_ = outer.y - inner.y;
        borderKnown_ = true;
    }

    VST3PluginUI* ui_;
    bool attached_ = false;
    bool borderKnown_ = false;
    int borderWidth_ = 0;
    int borderHeight_ = 0;

protected:
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override
    {
        // The editor's constructor sizes the holder before it sets attached_, so that call
        // measures nothing. MeasureBorder sets borderKnown_ before the limits change, so a layout
        // they trigger does not measure again.
        if (attached_ && !borderKnown_ && ui_) {
            wxWindow* top = wxGetTopLevelParent(this);
            if (top && top != this) {
                MeasureBorder();
                ui_->UpdateSizeHints();
            }
        }
        wxWindow::DoSetSize(x, y, width, height, sizeFlags);
    }

private:
    void OnSize(wxSizeEvent& event)
    {
        event.Skip();
        if (!ui_ || !ui_->view_)
            return;
        const wxSize size = GetSize();
        ViewRect rect{0, 0, size.x, size.y};
        ui_->view_->onSize(&rect);
    }
};

namespace {

// Clears the caller's pointer before the release, so code that runs during it finds null and a
// second call does nothing.
template <typename I>
void Release(I*& pointer)
{
    if (pointer) {
        I* p = pointer;
        pointer = nullptr;
        p->release();
    }
}

template <typename I>
I* Query(FUnknown* object)
{
    // Detach hands the counted reference to the caller, who must give it back; the result is null
    // when the object lacks the interface.
    return QueryInterface<I>(object).Detach();
}

} // namespace

VST3PluginUI::VST3PluginUI(VST3Plugin* plugin, const VST3::Hosting::Module& module, IComponent* component,
                           wxWindow* parent, bool forcedResizable)
    : forcedResizable_(forcedResizable), plugin_(plugin), component_(component)
{
    try {
        // A component may implement the controller itself; only otherwise is a separate one made
        // from the class id it reports.
        controller_ = Query<IEditController>(component_);
        if (!controller_) {
            TUID classId{};
            if (component_->getControllerClassId(classId) == kResultOk) {
                void* made = nullptr;
                if (module.getFactory().get()->createInstance(classId, IEditController::iid.Data(), &made) ==
                        kResultOk &&
                    made) {
                    auto* object = static_cast<FUnknown*>(made);
                    controller_ = Query<IEditController>(object);
                    // Query took its own reference, so the one from createInstance is dropped
                    // whether or not the query succeeded.
                    object->release();
                }
            }
        }
        if (!controller_)
            throw std::runtime_error("Failed to instantiate edit controller");
        controller_->initialize(GetVST3HostApplication());
        controllerInitialized_ = true;

        componentConnection_ = Query<IConnectionPoint>(component_);
        controllerConnection_ = Query<IConnectionPoint>(controller_);
        if (componentConnection_ && controllerConnection_) {
            componentConnection_->connect(controllerConnection_);
            controllerConnection_->connect(componentConnection_);
        }

        handler_ = new ComponentHandler(plugin_);
        controller_->setComponentHandler(handler_);

        view_ = controller_->createView("editor");
        if (!view_)
            throw std::runtime_error("Couldn't open the VST3 view.");
        if (IPtr<IPlugViewContentScaleSupport> scale = QueryInterface<IPlugViewContentScaleSupport>(view_))
            scale->setContentScaleFactor(static_cast<float>(parent->GetContentScaleFactor()));

        holder_ = new VST3HolderWin(parent, this);
        ViewRect rect;
        if (view_->getSize(&rect) == kResultOk)
            holder_->SetSize(wxSize(rect.getWidth(), rect.getHeight()));

        // Set before attaching, because a view on Linux may ask its frame for the run loop while
        // it attaches.
        frame_ = new PlugFrame(this);
        view_->setFrame(frame_);
        const unsigned long xid = NativeWindowId(holder_);
        if (!xid || view_->attached(reinterpret_cast<void*>(xid), kPlatformTypeX11EmbedWindowID) != kResultOk)
            throw std::runtime_error("Could not attach VST3 view.");
        attached_ = true;
        RegisterCorvelWindow(holder_);
        holder_->attached_ = true;
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the cleanup is called
        // here.
        TearDown();
        throw;
    }
}

VST3PluginUI::~VST3PluginUI()
{
    TearDown();
}

void VST3PluginUI::TearDown()
{
    if (holder_) {
        // The holder stays with its parent; without ui_, its later size events and its destructor
        // no longer reach this object.
        holder_->ui_ = nullptr;
        holder_->attached_ = false;
        holder_ = nullptr;
    }
    if (view_) {
        // Set only once the view accepted the window, so a refused view gets no removed call.
        if (attached_)
            view_->removed();
        attached_ = false;
        view_->setFrame(nullptr);
    }
    if (componentConnection_ && controllerConnection_) {
        componentConnection_->disconnect(controllerConnection_);
        controllerConnection_->disconnect(componentConnection_);
    }
    if (controller_) {
        // The controller drops the handler and terminates while the references below are still
        // held; terminate runs only if initialize was called.
        controller_->setComponentHandler(nullptr);
        if (controllerInitialized_)
            controller_->terminate();
        controllerInitialized_ = false;
    }
    Release(componentConnection_);
    Release(controllerConnection_);
    if (frame_)
        frame_->Detach(); // whatever the view left registered goes now, even if it keeps the frame
    Release(frame_);
    Release(handler_);
    Release(view_);
    Release(controller_);
}

bool VST3PluginUI::IsViewResizable()
{
    return forcedResizable_ || (view_ && view_->canResize() == kResultTrue);
}

wxWindow* VST3PluginUI::HolderWindow() const
{
    return holder_;
}

void VST3PluginUI::SetParamNormalized(std::uint32_t id, double value)
{
    if (controller_)
        controller_->setParamNormalized(id, value);
}

void VST3PluginUI::HolderDestroyed()
{
    holder_ = nullptr;
}

void VST3PluginUI::ResizeToView()
{
    if (!holder_ || !view_)
        return;
    ViewRect rect;
    if (view_->getSize(&rect) != kResultOk)
        return;
    wxWindow* top = wxGetTopLevelParent(holder_);
    if (top && top != holder_) {
        // Measured before the top-level window changes: a request that comes
        // before any layout would otherwise take the new size for the border.
        if (!holder_->borderKnown_ && holder_->attached_)
            holder_->MeasureBorder();
        // UpdateSizeHints pins the window of a fixed-size view to one size, and those limits would
        // hold back the new size.
        top->SetMinSize(wxDefaultSize);
        top->SetMaxSize(wxDefaultSize);
        // A 1000 by 700 view with a 20 by 60 border makes the window 1020 by 760; an unmeasured
        // border counts as zero.
        top->SetSize(wxSize(rect.getWidth() + holder_->borderWidth_, rect.getHeight() + holder_->borderHeight_));
    }
    // The top-level window's layout may have run and closed the holder.
    if (!holder_)
        return;
    holder_->SetSize(wxSize(rect.getWidth(), rect.getHeight()));
    if (holder_ && holder_->borderKnown_)
        UpdateSizeHints();
}

void VST3PluginUI::UpdateSizeHints()
{
    if (!holder_ || !view_)
        return;
    wxWindow* top = wxGetTopLevelParent(holder_);
    if (!top || top == holder_)
        return;
    // Equal minimum and maximum keep the user from resizing; this takes the window's current size
    // and needs no border.
    if (!IsViewResizable()) {
        const wxSize size = top->GetSize();
        top->SetMinSize(size);
        top->SetMaxSize(size);
        return;
    }
    if (!holder_->borderKnown_)
        return;
    // The view adjusts each extreme to a size it accepts. If it takes 400 by 300 up to 1600 by
    // 1200, a 20 by 60 border gives limits of 420 by 360 and 1620 by 1260. An extreme it leaves
    // unchanged is used as it stands.
    ViewRect smallest{0, 0, 0, 0};
    ViewRect largest{0, 0, 10000, 10000};
    view_->checkSizeConstraint(&smallest);
    view_->checkSizeConstraint(&largest);
    const wxSize border(holder_->borderWidth_, holder_->borderHeight_);
    top->SetMinSize(wxSize(smallest.getWidth(), smallest.getHeight()) + border);
    top->SetMaxSize(wxSize(largest.getWidth(), largest.getHeight()) + border);
}

} // namespace PN
