#pragma once
// The process-wide display values of the waveform views: the 23 named wave
// colours, the cursor width and the ruler font. The scripts read and change
// them; views show a change at their next paint. Main thread only.

#include <cstdint>
#include <string>

namespace PN {

enum class WaveColor {
    WaveFgIn,
    WaveFgOut,
    SelFgIn,
    SelFgOut,
    WaveFg,
    SelFg,
    SelEdgeFg,
    SelEdgeBg,
    SecSelFg,
    SecSelEdgeFg,
    SecSelEdgeBg,
    CenterLine,
    ChannelSeparator,
    BgTop,
    BgBottom,
    BgSelTop,
    BgSelBottom,
    WindowColor,
    CursorColor,
    CursorSelColor,
    PlayHeadColor,
    MarkerColor,
    ManipColor,
    Count
};

struct WaveRGB {
    float r, g, b;
};

// The entry's colour as floats (byte / 255).
WaveRGB GetWaveColor(WaveColor which);
// The entry's bytes (red, green, blue, alpha).
void GetWaveColorBytes(WaveColor which, uint8_t out[4]);
// Stores each component as trunc(component × 255), clamped to a byte.
void SetWaveColor(WaveColor which, float r, float g, float b);
// By the scripts' names ("wave-fg-in" …): false for an unknown name, which
// reads as black and is not changed.
bool GetWaveColorByName(const std::string& name, WaveRGB& out);
bool SetWaveColorByName(const std::string& name, float r, float g, float b);
const char* WaveColorName(WaveColor which);
// Puts every entry back to its default.
void ResetWaveColors();

int CursorWidth();
void SetCursorWidth(int width);
int RulerFontSize();
void SetRulerFontSize(int size);
bool RulerFontAntialias();
void SetRulerFontAntialias(bool antialias);

} // namespace PN
