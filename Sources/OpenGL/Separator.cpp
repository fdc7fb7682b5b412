/*
 * Keeps the size of a neighbouring view in a draggable bar. Requests from the setters or from a
 * drag go through UpdateSize, which applies the limits and stores the result; only a drag then
 * runs the callback. MouseDown sets the anchor from which MouseDragged measures, and MouseUp ends
 * the drag. Sizes are in layout pixels, while mouse positions are scaled by ScaleFactor.
 */
#include "OpenGL/Separator.h"

#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Painter.h"

#include <algorithm>
#include <cstdlib>

namespace PN {

Separator::Separator(const boost::function<void()>& moved) : moved_(moved)
{
    UpdateCursor();
}

void Separator::SetRequestedSize(int size)
{
    requested_ = size;
    UpdateSize();
}

void Separator::SetMaximumSize(int size)
{
    maximum_ = size;
    UpdateSize();
}

void Separator::SetMinimumSize(int size)
{
    minimum_ = size;
    UpdateSize();
}

void Separator::SetSnapSize(int size)
{
    snap_ = size;
    UpdateSize();
}

// With the default limits a request of 24 collapses to 0, 30 is raised to 50 and 250 is cut to
// 200. If the maximum lies below the minimum, the result before snapping is 0.
void Separator::UpdateSize()
{
    int size = std::min(requested_, maximum_);
    if (size < minimum_ / 2)
        size = 0;
    else if (size < minimum_)
        size = maximum_ < minimum_ ? 0 : minimum_;
    // A snap size of 0 turns snapping off. With 100, sizes from 91 to 109 become 100, still held
    // to the maximum.
    if (snap_ != 0 && std::abs(snap_ - size) <= 9)
        size = std::min(snap_, maximum_);
    size_ = size;
}

void Separator::UpdateCursor()
{
    SetCursor(IsVertical() ? 9 : 10);
}

void Separator::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    UpdateCursor();
    SetNeedsDisplay();
}

void Separator::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    SetNeedsDisplay();
}

void Separator::MouseDown(int x, int y, Modifiers)
{
    dragging_ = true;
    // Adding the bar's own position keeps the anchor valid while the bar moves under the mouse.
    anchorX_ = x + X();
    anchorY_ = y + Y();
}

void Separator::MouseUp(int, int, Modifiers)
{
    dragging_ = false;
}

void Separator::MouseDragged(int x, int y, Modifiers)
{
    if (!dragging_)
        return;
    const double s = ScaleFactor();
    const int old = size_;
    // The thing separated lies right of a vertical bar and above a horizontal
    // one: moving the bar towards it shrinks it.
    if (IsVertical())
        requested_ = int(size_ + (anchorX_ - (x + X())) / s);
    else
        requested_ = int(size_ + (anchorY_ - (y + Y())) / s);
    UpdateSize();
    // The callback runs before the anchor's shift is computed, so a size it changes through the
    // setters is counted too.
    if (moved_)
        moved_();
    // The anchor follows the bar, so a clamped or snapped drag resumes where
    // the bar stopped rather than where the mouse went.
    const int shift = int(s * (old - size_));
    if (IsVertical())
        anchorX_ += shift;
    else
        anchorY_ += shift;
}

void Separator::Draw()
{
    if (!PrepareGL())
        return;
    Painter* p = GetPainter();
    const bool dark = DarkAppearance().Get();
    const float body = (dark ? 15 : 240) / 255.0f;
    const float far = (dark ? 65 : 190) / 255.0f;
    const float near = (dark ? 94 : 161) / 255.0f;
    const int w = Width();
    const int h = Height();
    p->FillRect(body, body, body, 0, 0, w, h);
    const bool vertical = IsVertical();
    if (vertical) {
        p->FillRect(far, far, far, w - 1, 0, w, h);
        p->FillRect(near, near, near, 0, 0, 1, h);
    } else {
        p->FillRect(far, far, far, 0, h - 1, w, h);
        p->FillRect(near, near, near, 0, 0, w, 1);
    }
    const double s = ScaleFactor();
    const std::string image = std::string(dark ? "grabDark" : "grabLight") + (s > 1.5 ? "@2x" : "");
    const int gx = int((w - 1) / 2 - 2 * s);
    const int gy = int((h - 7) / 2 - 2 * s + 3);
    // Three grips, 10 layout pixels apart, run along the bar's length.
    const float step = float(10 * s);
    for (int i = -1; i <= 1; ++i) {
        if (vertical)
            p->DrawImage(image, float(gx), float(gy) + i * step);
        else
            p->DrawImage(image, float(gx) + i * step, float(gy));
    }
}

} // namespace PN
