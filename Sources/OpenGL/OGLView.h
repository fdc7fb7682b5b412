#pragma once
// A rectangular view on a document's OpenGL canvas. Rectangles are in the
// canvas's integer pixels (origin bottom-left, y upwards); mouse events and
// drawing are view-local. A view draws in Draw(), after PrepareGL(), with the
// manager's painter, which exists only during a drawing pass.
// Main thread only.

#include "InterfaceEngine/WaveViewInterface.h"

namespace PN {

class OGLViewManager;
class OGLViewController;

// Keyboard modifiers and button flags: 1 command, 2 secondary button, 4 option,
// 8 shift, 16 double click.
using Modifiers = int;

class OGLView {
public:
    OGLView() = default;
    OGLView(int x, int y, int width, int height) : width_(width), height_(height), x_(x), y_(y) {}
    // Leaves its manager.
    virtual ~OGLView();
    OGLView(const OGLView&) = delete;
    OGLView& operator=(const OGLView&) = delete;

    virtual void DoResize(int width, int height);
    virtual void DoMove(int x, int y);
    virtual void MouseDown(int, int, Modifiers) {}
    virtual void MouseUp(int, int, Modifiers) {}
    // Every move while this view holds the capture; without capture every
    // move over the view and the first move off it.
    virtual void MouseDragged(int, int, Modifiers) {}
    virtual void MouseEntered(int, int, Modifiers) {}
    virtual void MouseExited(int, int, Modifiers) {}
    virtual void ModifiersChanged(Modifiers) {}
    virtual void Draw() {}
    virtual void AddedToManager(OGLViewManager*) {}

    void SetSize(int width, int height);
    void SetOrigin(int x, int y);
    void SetNeedsDisplay();
    // Draws when marked and a painter exists; otherwise the mark stays.
    void DrawIfNeeded();

    bool NeedsDisplay() const { return needsDisplay_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int X() const { return x_; }
    int Y() const { return y_; }
    PN::Cursor Cursor() const { return cursor_; }
    OGLViewManager* Manager() const { return manager_; }
    OGLViewController* Controller() const { return controller_; }
    PN::Painter* GetPainter() const;
    double ScaleFactor() const;
    void SetCursor(PN::Cursor kind);
    // In manager coordinates.
    bool Contains(int x, int y) const;
    void SetController(OGLViewController* controller) { controller_ = controller; }

    // Directs the painter to the view-local rectangle, clipped to the view;
    // false when nothing of it can be drawn or no drawing pass runs.
    bool PrepareGL(int x, int y, int w, int h);
    bool PrepareGL() { return PrepareGL(0, 0, width_, height_); }

private:
    friend class OGLViewManager;

    int width_ = 100;
    int height_ = 100;
    int x_ = 0;
    int y_ = 0;
    PN::Cursor cursor_ = 0;
    bool needsDisplay_ = false;
    OGLViewManager* manager_ = nullptr;
    OGLViewController* controller_ = nullptr;
};

// Takes over the mouse and modifier events of the views it is set on.
class OGLViewController {
public:
    virtual ~OGLViewController() {}
    virtual void MouseDown(int, int, Modifiers) {}
    virtual void MouseUp(int, int, Modifiers) {}
    virtual void MouseDragged(int, int, Modifiers) {}
    virtual void MouseEntered(int, int, Modifiers) {}
    virtual void MouseExited(int, int, Modifiers) {}
    virtual void ModifiersChanged(Modifiers) {}
};

} // namespace PN
