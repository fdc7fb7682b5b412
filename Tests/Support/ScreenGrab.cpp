/*
 * Copies pixels from the X display into tightly packed RGB rows, three bytes a pixel from the top
 * down, and can save that layout as a PNG. WindowPainted works out where a window lies on the
 * screen, grabs that part through GrabScreen and looks for a second colour in it. Failures come
 * back as an empty vector or false. Xlib's error handler belongs to the whole process, so it is
 * replaced only around the requests that may fail and then put back.
 */
#include "Support/ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace PNTest {

namespace {

// A failed request must come back as a null image, not end the test program
// (Xlib's own handler exits).
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// How far a channel must be shifted down: 0xff00 gives 8. A zero mask gives 0 instead of looping
// forever.
int LowestBit(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

std::vector<std::uint8_t> GrabScreen(int x, int y, int width, int height)
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display || width <= 0 || height <= 0 || x < 0 || y < 0)
        return {};
    const int screen = DefaultScreen(display.get());
    // XGetImage refuses a rectangle that reaches past the screen, so the request is not sent.
    if (x + width > DisplayWidth(display.get(), screen) || y + height > DisplayHeight(display.get(), screen))
        return {};
    const auto previous = XSetErrorHandler(IgnoreError);
    XImage* image = XGetImage(display.get(), RootWindow(display.get(), screen), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // XGetImage waits for the server's reply, so its error has already been handled when the old
    // handler returns.
    XSetErrorHandler(previous);
    if (!image)
        return {};
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* out = rgb.data();
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
        // The usual true-colour screen: blue, green, red and a spare byte a pixel.
        for (int row = 0; row < height; ++row) {
            // Rows are found by bytes_per_line, as the server may pad them beyond width times 4.
            const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) +
                             static_cast<std::size_t>(row) * image->bytes_per_line;
            for (int column = 0; column < width; ++column, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    } else {
        // Any other layout goes pixel by pixel through the masks, which is slower: with a green
        // mask of 0x07e0 the shift is 5, and a pixel of 0x07e0 gives a green of 63.
        const int red = LowestBit(image->red_mask), green = LowestBit(image->green_mask),
                  blue = LowestBit(image->blue_mask);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column, out += 3) {
                const unsigned long p = XGetPixel(image, column, row);
                out[0] = static_cast<std::uint8_t>((p & image->red_mask) >> red);
                out[1] = static_cast<std::uint8_t>((p & image->green_mask) >> green);
                out[2] = static_cast<std::uint8_t>((p & image->blue_mask) >> blue);
            }
    }
    // Frees the pixel data along with the structure.
    XDestroyImage(image);
    return rgb;
}

bool WindowPainted(const std::string& window)
{
    char* end = nullptr;
    // The id must be decimal throughout: "0x1a" stops at the x and is turned down below.
    const unsigned long id = std::strtoul(window.c_str(), &end, 10);
    if (window.empty() || *end != '\0')
        return false;
    int x = 0, y = 0, width = 0, height = 0;
    {
        // This connection is closed at the end of the block; GrabScreen opens its own.
        std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
        if (!display)
            return false;
        const auto previous = XSetErrorHandler(IgnoreError);
        XWindowAttributes a{};
        Window child = 0;
        // The window's corner is translated to root coordinates, because the position in its
        // attributes is relative to its parent.
        const bool viewable = XGetWindowAttributes(display.get(), id, &a) && a.map_state == IsViewable &&
                              XTranslateCoordinates(display.get(), id, a.root, 0, 0, &x, &y, &child);
        // Makes the server answer everything sent so far, so that no late error reaches the
        // restored handler.
        XSync(display.get(), False);
        XSetErrorHandler(previous);
        if (!viewable)
            return false;
        const int screen = DefaultScreen(display.get());
        // Clips to the screen, and must come before x and y are clamped. A window 200 wide at x =
        // -50 keeps min(150, screen width) - 0 = 150 columns on a wider screen, starting at 0. One
        // wholly outside gets a size of zero or less, for which GrabScreen returns nothing.
        width = std::min(x + a.width, DisplayWidth(display.get(), screen)) - std::max(x, 0);
        height = std::min(y + a.height, DisplayHeight(display.get(), screen)) - std::max(y, 0);
        x = std::max(x, 0);
        y = std::max(y, 0);
    }
    const std::vector<std::uint8_t> rgb = GrabScreen(x, y, width, height);
    if (rgb.empty())
        return false;
    // The middle pixel is the reference: for 100 by 50 it starts at byte (25 * 100 + 50) * 3 =
    // 7650. Every second row and column is compared with it, and the first difference settles the
    // answer.
    const std::uint8_t* first = &rgb[(static_cast<std::size_t>(height / 2) * width + width / 2) * 3];
    for (int row = 0; row < height; row += 2)
        for (int column = 0; column < width; column += 2) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2])
                return true;
        }
    return false;
}

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb, int width, int height)
{
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3)
        return false;
    // Written under another name in the same folder and renamed when complete, so a reader of the
    // final path never meets half an image.
    const std::string part = path + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Volatile: set after the jump point, read after a jump back to it.
    volatile bool written = false;
    // libpng reports an error by jumping back here with a nonzero value, which skips the block and
    // leaves written false, so cleanup below runs either way.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        // Screens are mostly flat colour: the fastest level packs them well,
        // and trying every row filter (the default) took most of the time.
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < height; ++row)
            png_write_row(png, rgb.data() + static_cast<std::size_t>(row) * width * 3);
        png_write_end(png, info);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // Closing flushes what is still buffered, so a full disk may show only here; the result is
    // checked before the rename.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

} // namespace PNTest
