/*
 * Holds the one process-wide dark-colours switch, false at first, and paints greys chosen by it at
 * each call.
 */
#include "OpenGL/BackgroundPainter.h"

#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Painter.h"

namespace PN {

TrackableValue<bool>& DarkAppearance()
{
    static TrackableValue<bool> dark(false);
    return dark;
}

void PlainBackgroundColour(float& r, float& g, float& b)
{
    // Midway between the ends of FillBackground's gradients: (0 + 0.3) / 2 = 0.15 in dark, (0.7 +
    // 1) / 2 = 0.85 in light.
    r = g = b = DarkAppearance().Get() ? 0.15f : 0.85f;
}

void BackgroundPainter::FillBackground(int x0, int y0, int x1, int y1)
{
    if (!painter_)
        return;
    if (DarkAppearance().Get())
        painter_->FillVerticalGradient(0, 0, 0, 1, 0.3f, 0.3f, 0.3f, 1, x0, y0, x1, y1);
    else
        painter_->FillVerticalGradient(0.7f, 0.7f, 0.7f, 1, 1, 1, 1, 1, x0, y0, x1, y1);
}

void BackgroundPainter::FillRect(float r, float g, float b, int x0, int y0, int x1, int y1)
{
    if (painter_)
        painter_->FillRect(r, g, b, x0, y0, x1, y1);
}

} // namespace PN
