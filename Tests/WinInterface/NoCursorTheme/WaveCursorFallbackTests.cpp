// Without any cursor theme every glyph cursor is the stock I-beam.

#include "WinInterface/WaveCursors.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/cursor.h>
#include <wx/image.h>

namespace {

// Before the toolkit opens the display (the GUI set-up runs after static
// initialisation): no folder holds a cursor theme.
const int kNoTheme = setenv("XCURSOR_PATH", "/nonexistent", 1) + setenv("XCURSOR_THEME", "none", 1);


TEST(WaveCursorsWithoutTheme, EveryGlyphKindIsTheStockIBeam)
{
    const void* ibeam = wxCursor(wxCURSOR_IBEAM).GetCursor();
    for (int kind : {1, 2, 3, 6})
        EXPECT_EQ(PN::MakeWaveCursor(kind).GetCursor(), ibeam) << "kind " << kind;
    wxImage picture;
    int x = 0, y = 0;
    EXPECT_FALSE(PN::DrawGlyphCursor(u"+", picture, x, y));
}

} // namespace
