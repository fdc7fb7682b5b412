#pragma once
// The standard background of a view: a vertical gradient from the darker grey
// at the bottom edge to the lighter one at the top, in light or dark colours.

namespace PN {

class Painter;

// The one colour nearest the background gradient over a view (its middle),
// for what shows of a canvas before its views have drawn.
void PlainBackgroundColour(float& r, float& g, float& b);

class BackgroundPainter {
public:
    // A null painter makes every operation do nothing.
    explicit BackgroundPainter(Painter* painter) : painter_(painter) {}

    void FillBackground(int x0, int y0, int x1, int y1);
    void FillRect(float r, float g, float b, int x0, int y0, int x1, int y1);

private:
    Painter* painter_;
};

} // namespace PN
