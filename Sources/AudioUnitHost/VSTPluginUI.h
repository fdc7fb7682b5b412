#pragma once
// A VST2 plug-in's own editor: a child window of the caller's parent that the
// plug-in draws into, kept alive by idle calls every 100 ms, sized to what the
// plug-in reports and resized, with its top-level window, when the plug-in
// asks. effEditOpen and effEditClose are always paired, and the close is sent
// at most once, whether the window or the instance goes first.
//
// Main thread only.

#include <cstdint>
#include <memory>

class wxWindow;
struct AEffect;

namespace PN {

class VSTPlugin;
class VSTParentWindow;
class VSTEditTimer;

class VSTPluginUI {
public:
    VSTPluginUI(VSTPlugin* plugin, AEffect* effect, wxWindow* parent);
    ~VSTPluginUI();
    VSTPluginUI(const VSTPluginUI&) = delete;
    VSTPluginUI& operator=(const VSTPluginUI&) = delete;

    // The plug-in asked for an editor area of width x height.
    void Resize(int width, int height);
    // The editor's window; null once the editor is closed.
    wxWindow* Window() const;
    int EditorWidth() const { return editorWidth_; }
    int EditorHeight() const { return editorHeight_; }

private:
    friend class VSTParentWindow;
    friend class VSTEditTimer;
    // Stops idling, closes the editor and lets the window go; once.
    void Close();

    AEffect* effect_;
    VSTParentWindow* window_ = nullptr; // owned by its parent
    std::int32_t editorWidth_ = 0;
    std::int32_t editorHeight_ = 0;
    std::int32_t borderWidth_ = -1;
    std::int32_t borderHeight_ = -1;
    std::unique_ptr<VSTEditTimer> timer_;
};

} // namespace PN
