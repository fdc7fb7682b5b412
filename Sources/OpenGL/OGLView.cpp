/*
 * Keeps a view's rectangle, cursor and redraw mark, and hands its manager whatever concerns the
 * whole canvas. Moving or resizing sets the mark and asks for a pass; the pass comes back through
 * DrawIfNeeded, which calls Draw once a painter is set. Without a manager the state is still kept,
 * with scale 1 and no painter.
 */
#include "OpenGL/OGLView.h"
#include "Utils/StdoutArchive.h"

#include "OpenGL/OGLViewManager.h"
#include "OpenGL/Painter.h"

#include <algorithm>
#include <iostream>

namespace PN {

OGLView::~OGLView()
{
    if (manager_)
        manager_->RemoveView(this);
}

void OGLView::DoResize(int width, int height)
{
    width_ = width;
    height_ = height;
}

void OGLView::DoMove(int x, int y)
{
    x_ = x;
    y_ = y;
}

void OGLView::SetSize(int width, int height)
{
    DoResize(width, height);
    SetNeedsDisplay();
}

void OGLView::SetOrigin(int x, int y)
{
    DoMove(x, y);
    SetNeedsDisplay();
}

void OGLView::SetNeedsDisplay()
{
    needsDisplay_ = true;
    if (manager_)
        manager_->SetNeedsDisplay();
}

void OGLView::DrawIfNeeded()
{
    if (!needsDisplay_ || !manager_ || !manager_->GetPainter())
        return;
    // Cleared before Draw, so a SetNeedsDisplay made while drawing keeps its mark for the next
    // pass.
    needsDisplay_ = false;
    Draw();
}

PN::Painter* OGLView::GetPainter() const { return manager_ ? manager_->GetPainter() : nullptr; }

double OGLView::ScaleFactor() const { return manager_ ? manager_->ScaleFactor() : 1.0; }

void OGLView::SetCursor(PN::Cursor kind)
{
    cursor_ = kind;
    if (manager_)
        manager_->UpdateCursor(this);
}

bool OGLView::Contains(int x, int y) const
{
    // Half-open: x_ = 10 with width 5 covers 10 to 14, so abutting views share no pixel.
    return x >= x_ && y >= y_ && x < x_ + width_ && y < y_ + height_;
}

bool OGLView::PrepareGL(int x, int y, int w, int h)
{
    if (w == 0 || h == 0)
        return false;
    PN::Painter* painter = GetPainter();
    if (!painter) {
        PN::ArchivedOutput() << "No painter in OGLView::PrepareGL()" << std::endl;
        return false;
    }
    const int cx = std::max(x, 0);
    // A negative x shortens the width too: x = -10, w = 50 gives cx = 0, cw = 40.
    int cw = w + std::min(x, 0);
    cw = std::min(cw, width_ - cx);
    if (cw <= 0)
        return false;
    const int cy = std::max(y, 0);
    int ch = h + std::min(y, 0);
    ch = std::min(ch, height_ - cy);
    if (ch <= 0)
        return false;
    painter->SetViewport(x_, y_, width_, height_, cx, cy, cw, ch);
    return true;
}

} // namespace PN
