// The tests' screenshots, taken in the test's own process: a rectangle of the
// X server's screen as red, green, blue bytes, and a PNG of it to look at or to
// hand to another tool. An ffmpeg start per grab cost a third of a second of
// processor time; a grab here is one request to the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PNTest {

// Rows of red, green, blue bytes of the rectangle of the screen of the server
// DISPLAY names, as the server has it (no pointer drawn in); empty when the
// server cannot be reached or the rectangle is not all on the screen.
std::vector<std::uint8_t> GrabScreen(int x, int y, int width, int height);

// Whether the toolkit has drawn the X window (a decimal id, as xdotool
// gives it): viewable, and more than one colour in it where it is on the
// screen. A window is on the screen before its content, black or
// the colour of what lay there until then. For a test's own process, not
// one that runs the toolkit: Xlib's error handler, set here for a moment,
// is the whole process's.
bool WindowPainted(const std::string& window);

// Writes rows of red, green, blue bytes as a PNG file, through a temporary
// sibling; false when it cannot.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height);

} // namespace PNTest
