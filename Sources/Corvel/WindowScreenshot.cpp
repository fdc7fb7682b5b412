/*
 * Reads a window's rectangle back from the X root window, turns the pixels into a wxImage, encodes
 * that as PNG in memory and then writes the bytes to a temporary file that replaces the target.
 * Pending painting is carried out before the read, or the picture would show stale content. No
 * file is claimed until capture and encoding have succeeded. ReparentTopLevel stands apart: it
 * ties two top-level windows together with a GTK transient hint.
 */
#include "Corvel/WindowScreenshot.h"

#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <gtk/gtk.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <exception>
#include <memory>

namespace PN {
namespace {

// Null until GTK has realized the widget, as it has no GdkWindow before that; CaptureBounds then
// falls back to the toolkit's rectangle.
GdkWindow* NativeWindowOf(wxWindow* window)
{
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    return widget ? gtk_widget_get_window(widget) : nullptr;
}

// The window manager's frame (GDK reads _NET_FRAME_EXTENTS, or the frame
// window, when there is a manager), else the position and outer size.
wxRect CaptureBounds(wxWindow* window)
{
    if (window->IsTopLevel()) {
        if (GdkWindow* native = NativeWindowOf(window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(native, &frame);
            if (frame.width > 0 && frame.height > 0)
                return wxRect(frame.x, frame.y, frame.width, frame.height);
        }
        return window->GetRect();
    }
    // A child's GetRect is relative to its parent, while the root window is read in screen
    // coordinates.
    return window->GetScreenRect();
}

// The screen's pixels, read back from the X server's root window: what is
// shown, whoever drew it.
wxImage ReadScreen(const wxRect& area)
{
    std::unique_ptr<GdkPixbuf, void (*)(gpointer)> pixels(
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height),
        g_object_unref);
    if (!pixels)
        return wxImage();
    const int width = gdk_pixbuf_get_width(pixels.get());
    const int height = gdk_pixbuf_get_height(pixels.get());
    const int channels = gdk_pixbuf_get_n_channels(pixels.get());
    if (gdk_pixbuf_get_bits_per_sample(pixels.get()) != 8 || channels < 3)
        return wxImage();
    // Source rows may be padded, wxImage rows are packed RGB. With width 5, 3 channels and a
    // stride of 16, pixel (2, 1) is read at 16 + 6 = 22 and written at (5 + 2) * 3 = 21. A fourth
    // channel is skipped.
    const int stride = gdk_pixbuf_get_rowstride(pixels.get());
    const guchar* data = gdk_pixbuf_read_pixels(pixels.get());
    wxImage picture(width, height, false);
    unsigned char* out = picture.GetData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = data + size_t(y) * stride + size_t(x) * channels;
            unsigned char* q = out + (size_t(y) * width + x) * 3;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    return picture;
}

} // namespace

bool SaveWindowScreenshot(wxWindow* window, const std::string& path)
{
    if (!window || path.empty() || !window->IsShown())
        return false;
    const wxRect area = CaptureBounds(window);
    if (area.width <= 0 || area.height <= 0)
        return false;
    // Repaints invalid areas now; the read sees only what has reached the screen.
    window->Update();
    // Drawing requests still on their way to the X server would be missed.
    gdk_display_sync(gdk_display_get_default());

    const wxImage picture = ReadScreen(area);
    if (!picture.IsOk()) {
        PN_LOG_ERROR << "SaveWindowScreenshot(), failed capturing " << path;
        return false;
    }
    wxMemoryOutputStream encoded;
    wxPNGHandler png;
    // SaveFile takes a non-const image; false keeps the handler from reporting errors itself,
    // leaving the log line below.
    if (!png.SaveFile(const_cast<wxImage*>(&picture), encoded, false)) {
        PN_LOG_ERROR << "SaveWindowScreenshot(), failed converting bitmap for " << path;
        return false;
    }
    TempFileCleanerPtr temporary;
    try {
        temporary = ClaimTempSibling(path);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "SaveWindowScreenshot(), failed opening " << path << ": " << e.what();
        return false;
    }
    try {
        std::string bytes(encoded.GetLength(), '\0');
        encoded.CopyTo(bytes.data(), bytes.size());
        WriteFully(temporary->file.FD(), bytes.data(), bytes.size(), "SaveWindowScreenshot");
        // A false result falls through to the last log line, which has no exception text to add.
        if (ReplaceItem(path, temporary))
            return true;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "SaveWindowScreenshot(), failed writing " << path << ": " << e.what();
        return false;
    }
    PN_LOG_ERROR << "SaveWindowScreenshot(), failed writing " << path;
    return false;
}

void ReparentTopLevel(wxWindow* child, wxWindow* parent)
{
    // The toolkit's own reparenting would put one top-level widget inside
    // another; an owned window is the window manager's business instead.
    child->wxWindowBase::Reparent(parent);
    auto* childWidget = static_cast<GtkWidget*>(child->GetHandle());
    // The parent may be a control: the hint goes to its top-level window, while wx records the
    // control itself.
    auto* parentWidget = static_cast<GtkWidget*>(wxGetTopLevelParent(parent)->GetHandle());
    if (childWidget && parentWidget && GTK_IS_WINDOW(childWidget) && GTK_IS_WINDOW(parentWidget))
        gtk_window_set_transient_for(GTK_WINDOW(childWidget), GTK_WINDOW(parentWidget));
}

} // namespace PN
