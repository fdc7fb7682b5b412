/*
 * Holds the waveform colours as bytes in one table shared by the whole program, next to the cursor
 * width and the ruler font settings. Access by name looks up the index and then goes through the
 * access by enum value. Setters only store: a view that caches its picture, such as the vertical
 * ruler, must be invalidated separately.
 */
#include "OpenGL/WaveColors.h"

#include <algorithm>
#include <cmath>

namespace PN {
namespace {

struct Entry {
    const char* name;
    uint8_t defaults[3];
};

// Indexed by the value of WaveColor, so the order must match the enum. The assertion below checks
// only the number of entries, not their order.
constexpr Entry kEntries[] = {
    {"wave-fg-in", {0, 70, 150}},        {"wave-fg-out", {0, 50, 100}},      {"sel-fg-in", {0, 70, 150}},
    {"sel-fg-out", {0, 115, 255}},       {"wave-fg", {0, 57, 127}},          {"sel-fg", {0, 115, 255}},
    {"sel-edge-fg", {0, 200, 255}},      {"sel-edge-bg", {63, 63, 63}},      {"sec-sel-fg", {0, 156, 191}},
    {"sec-sel-edge-fg", {0, 200, 255}},  {"sec-sel-edge-bg", {127, 127, 127}}, {"center-line", {0, 0, 255}},
    {"channel-separator", {127, 127, 127}}, {"bg-top", {255, 255, 255}},     {"bg-bottom", {178, 178, 178}},
    {"bg-sel-top", {0, 0, 0}},           {"bg-sel-bottom", {76, 76, 76}},    {"window-color", {217, 76, 64}},
    {"cursor-color", {24, 182, 0}},      {"cursor-sel-color", {30, 231, 0}}, {"play-head-color", {0, 255, 0}},
    {"marker-color", {255, 0, 0}},       {"manip-color", {100, 100, 100}},
};
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == static_cast<int>(WaveColor::Count));

// Current colours as red, green, blue and alpha. Alpha is set to 255 here and SetWaveColor leaves
// it alone.
struct Table {
    uint8_t colours[static_cast<int>(WaveColor::Count)][4];
    Table() { Reset(); }
    void Reset()
    {
        for (int i = 0; i < static_cast<int>(WaveColor::Count); ++i) {
            std::copy(kEntries[i].defaults, kEntries[i].defaults + 3, colours[i]);
            colours[i][3] = 255;
        }
    }
};

// Built with the defaults on first use, so it is ready even for a call made during static
// initialisation.
Table& TheTable()
{
    static Table table;
    return table;
}

// Exact, case-sensitive match; -1 when the name is unknown.
int Find(const std::string& name)
{
    for (int i = 0; i < static_cast<int>(WaveColor::Count); ++i)
        if (name == kEntries[i].name)
            return i;
    return -1;
}

uint8_t ToByte(float component)
{
    // A component outside [0, 1] (or not a number) must not wrap around.
    const double v = std::isfinite(component) ? std::trunc(component * 255.0) : 0.0;
    // 0.5 gives 127.5 and is cut to 127, and 2.0 gives 510 and is held at 255. Infinities count as
    // 0, not as the nearest limit.
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

int cursorWidth = 1;
int rulerFontSize = 13;
bool rulerFontAntialias = true;

} // namespace

WaveRGB GetWaveColor(WaveColor which)
{
    const uint8_t* c = TheTable().colours[static_cast<int>(which)];
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

// Writes four bytes, alpha last, so the caller's array needs room for all of them.
void GetWaveColorBytes(WaveColor which, uint8_t out[4])
{
    std::copy(TheTable().colours[static_cast<int>(which)], TheTable().colours[static_cast<int>(which)] + 4, out);
}

void SetWaveColor(WaveColor which, float r, float g, float b)
{
    uint8_t* c = TheTable().colours[static_cast<int>(which)];
    c[0] = ToByte(r);
    c[1] = ToByte(g);
    c[2] = ToByte(b);
}

bool GetWaveColorByName(const std::string& name, WaveRGB& out)
{
    const int i = Find(name);
    // An unknown name yields black, so the output is written even when the result is false.
    out = i < 0 ? WaveRGB{0, 0, 0} : GetWaveColor(static_cast<WaveColor>(i));
    return i >= 0;
}

bool SetWaveColorByName(const std::string& name, float r, float g, float b)
{
    const int i = Find(name);
    if (i >= 0)
        SetWaveColor(static_cast<WaveColor>(i), r, g, b);
    return i >= 0;
}

const char* WaveColorName(WaveColor which) { return kEntries[static_cast<int>(which)].name; }

// Restores the colours only; cursor width and font settings keep their values.
void ResetWaveColors() { TheTable().Reset(); }

int CursorWidth() { return cursorWidth; }
void SetCursorWidth(int width) { cursorWidth = width; }
// The size before display scaling; the vertical ruler multiplies it by its scale factor.
int RulerFontSize() { return rulerFontSize; }
void SetRulerFontSize(int size) { rulerFontSize = size; }
bool RulerFontAntialias() { return rulerFontAntialias; }
void SetRulerFontAntialias(bool antialias) { rulerFontAntialias = antialias; }

} // namespace PN
