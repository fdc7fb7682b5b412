#pragma once
// Selecting a font by the height of its text cell in pixels, shared by the
// bitmap painter and the text rasterisers.

class wxDC;

namespace PN {

// The pixel height of the text cell of the DC's font (0 without a font).
int FontPixelHeight(wxDC& dc);

// Gives the DC a copy of its font whose text cell is `size` pixels high.
// Nothing when it already is; toolkits that round the size get a second,
// corrected try.
void SetFontPixelHeight(wxDC& dc, int size);

} // namespace PN
