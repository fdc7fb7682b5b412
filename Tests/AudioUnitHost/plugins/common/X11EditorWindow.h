#pragma once
// The editor window of the stand-in plug-ins: a child of the host's window,
// made on a display connection of the plug-in's own (as real plug-ins do),
// painted in one colour with a white square in its top-left corner, so that a
// screenshot shows where it is and which way up.

namespace PNTestPlugin {

class X11EditorWindow {
public:
    X11EditorWindow() = default;
    X11EditorWindow(const X11EditorWindow&) = delete;
    X11EditorWindow& operator=(const X11EditorWindow&) = delete;
    ~X11EditorWindow() { Close(); }

    // False when the display cannot be opened or the parent is not a window.
    bool Open(unsigned long parent, int width, int height, unsigned long rgb);
    void Resize(int width, int height);
    // Reads what the server sent and paints again when asked to.
    void HandleEvents();
    // The connection's descriptor, for a host run loop; -1 when closed.
    int Fd() const;
    void Close();
    bool IsOpen() const { return display_ != nullptr; }

private:
    void Paint();

    void* display_ = nullptr; // Display*
    unsigned long window_ = 0;
    unsigned long rgb_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace PNTestPlugin
