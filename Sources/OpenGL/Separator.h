#pragma once
// A draggable split bar of the document's canvas: its size is the size of the
// thing it separates (the overview's height, the level meter's width), kept
// within limits, collapsed below half the minimum and snapped near a default.
// The bar is vertical when narrower than high. Main thread only.

#include "OpenGL/OGLView.h"

#include <boost/function.hpp>

namespace PN {

class Separator : public OGLView {
public:
    explicit Separator(const boost::function<void()>& moved);

    // The effective size in layout pixels.
    int Size() const { return size_; }
    // Each stores one limit and recomputes the size without telling anyone.
    void SetRequestedSize(int size);
    void SetMaximumSize(int size);
    void SetMinimumSize(int size);
    void SetSnapSize(int size);
    bool IsVertical() const { return Width() < Height(); }

    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void MouseDown(int x, int y, Modifiers modifiers) override;
    void MouseUp(int x, int y, Modifiers modifiers) override;
    void MouseDragged(int x, int y, Modifiers modifiers) override;
    void Draw() override;

private:
    void UpdateSize();
    void UpdateCursor();

    boost::function<void()> moved_;
    bool dragging_ = false;
    int anchorX_ = 0;
    int anchorY_ = 0;
    int size_ = 100;
    int requested_ = 100;
    int maximum_ = 200;
    int minimum_ = 50;
    int snap_ = 0;
};

} // namespace PN
