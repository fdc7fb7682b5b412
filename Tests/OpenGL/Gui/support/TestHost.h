#pragma once
// A document canvas for tests: a double-buffered RGBA GL canvas in a frame,
// standing in for the program's host window. It records what the display
// asks of a host, and reads the back buffer before the swap.

#include "InterfaceEngine/WaveViewInterface.h"
#include "OpenGL/OGLPainter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PN { class OGLViewManager; }

namespace PN::Testing {

class TestHost : public PN::WaveViewInterface {
public:
    // A canvas of width × height device pixels.
    TestHost(int width, int height);
    ~TestHost() override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    PN::OGLPainter& Painter() { return *painter_; }

    // One drawing pass: viewport, clear to `background`, `draw`, read back, swap.
    void Draw(const std::function<void(PN::OGLPainter&)>& draw, const float background[3]);
    // RGBA of the last pass, (0, 0) the bottom-left pixel.
    const uint8_t* Pixel(int x, int y) const;
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    // The engine's drawing, marked invalid as a whole at every viewport update.
    void SetManager(PN::OGLViewManager* manager) { manager_ = manager; }
    // One pass of the engine's drawing driver: viewport, the manager's
    // drawing with the painter set, read back, swap.
    void DrawViews(const float background[3]);
    // The last pass as a PNG (rows top first), to look at.
    void SavePNG(const std::string& path) const;

    // What the display asked.
    int viewportUpdates = 0;
    int tickStarts = 0;
    int tickStops = 0;
    int fileDrags = 0;
    int mouseX = 0;
    int mouseY = 0;
    double scale = 1.0;
    std::vector<PN::Cursor> cursors;
    std::vector<std::pair<float, float>> scrollbar;

    void UpdateViewport() override;
    void SwapBuffers() override;
    bool RequestRedraw() override { return false; }
    boost::shared_ptr<PN::Painter> GetPainter() override;
    double BackingScaleFactor() override { return scale; }
    void StartTickTimer() override { ++tickStarts; }
    void StopTickTimer() override { ++tickStops; }
    void MousePosition(int& x, int& y) override
    {
        x = mouseX;
        y = mouseY;
    }
    void SetScrollbarPosition(float position, float fraction) override { scrollbar.emplace_back(position, fraction); }
    void SetCursor(PN::Cursor kind) override { cursors.push_back(kind); }
    void StartFileDrag() override { ++fileDrags; }
    bool IsMouseButtonDown() override { return false; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_;
    int height_;
    boost::shared_ptr<PN::OGLPainter> painter_;
    PN::OGLViewManager* manager_ = nullptr;
    std::vector<uint8_t> pixels_;
};

// The colour most drawing tests paint with.
inline constexpr float kWhite[3] = {1, 1, 1};

// "r,g,b" of the pixel at p, as the checks print it.
inline std::string RGB(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

} // namespace PN::Testing
