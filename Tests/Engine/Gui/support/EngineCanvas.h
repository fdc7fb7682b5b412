#pragma once
// A document engine's canvas for tests: the test canvas, cleared to a colour
// no view draws at each viewport update and read back at each swap, and the
// scripts' side of the wave view engine (settings it reads, notifications it
// sends) on top of the engine's recorder.

#include "Engine/WaveViewEngine.h"
#include "Engine/support/SchemeRecorder.h"
#include "OpenGL/Gui/support/TestHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PNTest {

class EngineCanvas : public PN::Testing::TestHost {
public:
    // The clear colour, magenta: no view paints it.
    static constexpr uint8_t kClear[3] = {255, 0, 255};

    EngineCanvas(int width, int height) : TestHost(width, height) {}

    // Like a window whose back buffer is lost at every swap, the canvas has
    // the engine redraw every view in each pass.
    void Attach(PN::WaveViewEngine& engine);

    void UpdateViewport() override;
    void SwapBuffers() override;

    bool IsMouseButtonDown() override { return mouseButtonDown; }

    int swaps = 0;
    bool mouseButtonDown = false;
    // RGBA of the last pass, (0, 0) the bottom-left pixel.
    const uint8_t* At(int x, int y) const;
    bool IsClear(int x, int y) const;
    void Save(const std::string& name) const;

private:
    std::vector<uint8_t> read_;
    PN::WaveViewEngine* engine_ = nullptr;
};

// Defines the wave view engine's procedures (once per program) with these
// answers unless a test sets others: a stereo 44.1 kHz 16-bit untitled
// document, overview 80, meter channels 20 wide, video transcoded.
void DefineWaveViewProcedures(SchemeRecorder& recorder);
// (hash-set! engine-prefs 'key <expression>), then tells the observers.
void SetPrefValue(const std::string& key, const std::string& expression);

std::string RGB(const uint8_t* p);

// What an engine test needs first: the file formats, the scripts' side and a 10-point ruler font.
void PrepareEngineTest(SchemeRecorder& recorder);
// Attaches the canvas at its full size and draws until nothing is left to draw.
void Show(PN::WaveViewEngine& engine, EngineCanvas& host);
// A 48 kHz stereo 16-bit sine of `frames` frames, made by sox at `path`.
void MakeToneWav(const std::string& path, long frames);
// Opens `path` and waits (on the test main loop) until all its `frames` frames are in the document.
std::unique_ptr<PN::WaveViewEngine> OpenProcessed(int number, const std::string& path, long frames);

} // namespace PNTest
