#pragma once
// A VST3 plug-in's own editor inside a window of the program: the class's edit
// controller connected with the component, its view attached to a child
// window of the caller's parent (the holder), and the holder's size and the
// enclosing top-level window's size limits kept in step with the view.
//
// Main thread only. The holder belongs to its parent and may go first (the
// user closes the dialog): the editor then ignores size requests and skips it
// when it goes itself.

#include <cstdint>

class wxWindow;

namespace VST3::Hosting {
class Module;
}

namespace Steinberg {
class IPlugView;
class FUnknown;
namespace Vst {
class IComponent;
class IEditController;
class IConnectionPoint;
} // namespace Vst
} // namespace Steinberg

namespace PN {

class VST3Plugin;
class VST3HolderWin;
class PlugFrame;
class ComponentHandler;

class VST3PluginUI {
public:
    // Throws std::runtime_error when the controller, the view or the attach
    // fails; whatever was set up by then is undone, and a holder already made
    // stays empty in the parent.
    VST3PluginUI(VST3Plugin* plugin, const VST3::Hosting::Module& module, Steinberg::Vst::IComponent* component,
                 wxWindow* parent, bool forcedResizable);
    ~VST3PluginUI();
    VST3PluginUI(const VST3PluginUI&) = delete;
    VST3PluginUI& operator=(const VST3PluginUI&) = delete;

    // Forced, or the view says it can be resized.
    bool IsViewResizable();
    // The window the view lives in; null once it has been destroyed.
    wxWindow* HolderWindow() const;
    Steinberg::IPlugView* View() const { return view_; }
    Steinberg::Vst::IEditController* Controller() const { return controller_; }
    // Forwards a normalised value to the controller.
    void SetParamNormalized(std::uint32_t id, double value);

    // The view asked to be resized: the holder and the top-level window follow
    // what the view's getSize reports.
    void ResizeToView();
    // The top-level window's minimum and maximum from the view's resizability
    // and limits, once the border around the holder is known.
    void UpdateSizeHints();

private:
    friend class VST3HolderWin;
    void HolderDestroyed();
    void OnHolderSize(int width, int height);
    void TearDown();

    bool forcedResizable_;
    VST3Plugin* plugin_;
    Steinberg::Vst::IComponent* component_;
    Steinberg::Vst::IEditController* controller_ = nullptr; // counted, owned
    bool controllerInitialized_ = false;
    Steinberg::Vst::IConnectionPoint* componentConnection_ = nullptr;  // counted, owned
    Steinberg::Vst::IConnectionPoint* controllerConnection_ = nullptr; // counted, owned
    ComponentHandler* handler_ = nullptr;                             // counted, owned
    VST3HolderWin* holder_ = nullptr; // owned by its parent
    PlugFrame* frame_ = nullptr;      // counted, owned
    Steinberg::IPlugView* view_ = nullptr; // counted, owned
    bool attached_ = false;
};

} // namespace PN
