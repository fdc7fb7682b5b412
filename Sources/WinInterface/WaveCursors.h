#pragma once
// The mouse cursors of the wave views, chosen by kind number (PN::Cursor):
// the toolkit's stock shapes and four glyph cursors, the theme's I-beam with
// a symbol at its right, black in a white outline. Main thread.

#include <string>

class wxCursor;
class wxImage;

namespace PN {

// 0 arrow, 1 "+", 2 "−", 3 "∩", 4 and 5 hand, 6 "⏵", 7 and 8 arrow, 9 west-east
// arrows, 10 north-south arrows, 11 I-beam; any other kind the arrow. The
// glyph cursors are drawn once per process.
wxCursor MakeWaveCursor(int kind);

// The glyph cursor for `text`; the stock I-beam when the text is empty or the
// theme's I-beam cannot be read.
wxCursor MakeGlyphCursor(const std::u16string& text);

// The picture of that glyph cursor and its hot spot; false (nothing drawn)
// when the stock I-beam stands in.
bool DrawGlyphCursor(const std::u16string& text, wxImage& picture, int& hotX, int& hotY);

} // namespace PN
