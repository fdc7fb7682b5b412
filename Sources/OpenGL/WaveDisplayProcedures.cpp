/*
 * Lets scripts read and change the cursor width and the ruler font: the table pairs each script
 * name with a thin wrapper that forwards to the WaveColors functions, so no value is kept here.
 */
#include "OpenGL/WaveDisplayProcedures.h"

#include "OpenGL/WaveColors.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <mutex>

namespace PN {
namespace {

int get_cursor_width() { return CursorWidth(); }
void set_cursor_width(int width) { SetCursorWidth(width); }
int get_ruler_font_size() { return RulerFontSize(); }
void set_ruler_font_size(int size) { SetRulerFontSize(size); }
bool get_ruler_font_aa() { return RulerFontAntialias(); }
void set_ruler_font_aa(bool antialias) { SetRulerFontAntialias(antialias); }

} // namespace

void RegisterWaveDisplaySchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("get-cursor-width", get_cursor_width),
        PN_SCHEME_PROCEDURE("set-cursor-width", set_cursor_width),
        PN_SCHEME_PROCEDURE("set-ruler-font-size", set_ruler_font_size),
        PN_SCHEME_PROCEDURE("get-ruler-font-size", get_ruler_font_size),
        PN_SCHEME_PROCEDURE("set-ruler-font-aa", set_ruler_font_aa),
        PN_SCHEME_PROCEDURE("get-ruler-font-aa", get_ruler_font_aa),
    };
    // The flag is marked done only when the call returns normally; if it throws, the next
    // registration tries again.
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
