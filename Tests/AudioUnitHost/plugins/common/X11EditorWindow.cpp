/*
 * Gives a test plug-in a window inside its host's, over an X connection of its own, filled with
 * one colour and a white square at the top left. Open connects and draws, HandleEvents repaints
 * after exposures, and Fd lets the owner wait for them. A null display_ means closed, and Paint
 * must not be called then.
 */
#include "X11EditorWindow.h"

#include <X11/Xlib.h>

namespace PNTestPlugin {

namespace {

// Errors on the plug-in's own connection (its parent gone first) are the
// plug-in's business and never end the host.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool X11EditorWindow::Open(unsigned long parent, int width, int height, unsigned long rgb)
{
    Close();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWindowAttributes attributes;
    // The handler is shared by the whole process, so the host's own is put back right after the
    // query.
    XErrorHandler previous = XSetErrorHandler(&IgnoreErrors);
    const bool parentExists = parent != 0 && XGetWindowAttributes(display, parent, &attributes) != 0;
    XSetErrorHandler(previous);
    if (!parentExists) {
        XCloseDisplay(display);
        return false;
    }
    display_ = display;
    rgb_ = rgb;
    // X rejects windows of zero width or height, so such sizes become 1.
    width_ = width > 0 ? width : 1;
    height_ = height > 0 ? height : 1;
    window_ = XCreateSimpleWindow(display, parent, 0, 0, width_, height_, 0, 0, rgb);
    XSelectInput(display, window_, ExposureMask | StructureNotifyMask);
    XMapWindow(display, window_);
    Paint();
    return true;
}

void X11EditorWindow::Resize(int width, int height)
{
    if (!display_)
        return;
    width_ = width > 0 ? width : 1;
    height_ = height > 0 ? height : 1;
    XResizeWindow(static_cast<Display*>(display_), window_, width_, height_);
    Paint();
}

void X11EditorWindow::Paint()
{
    auto* display = static_cast<Display*>(display_);
    GC gc = XCreateGC(display, window_, 0, nullptr);
    XSetForeground(display, gc, rgb_);
    XFillRectangle(display, window_, gc, 0, 0, width_, height_);
    XSetForeground(display, gc, 0xFFFFFF);
    XFillRectangle(display, window_, gc, 0, 0, 20, 20);
    XFreeGC(display, gc);
    XFlush(display);
}

void X11EditorWindow::HandleEvents()
{
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return;
    bool exposed = false;
    // XPending keeps XNextEvent from blocking, and several exposures lead to one repaint.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose)
            exposed = true;
    }
    if (exposed)
        Paint();
}

int X11EditorWindow::Fd() const
{
    return display_ ? ConnectionNumber(static_cast<Display*>(display_)) : -1;
}

void X11EditorWindow::Close()
{
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return;
    // The parent may be gone already, taking this window with it.
    XErrorHandler previous = XSetErrorHandler(&IgnoreErrors);
    XDestroyWindow(display, window_);
    // Waits for the server, so an error from the destroy arrives while IgnoreErrors is still in
    // place.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    display_ = nullptr;
    window_ = 0;
}

} // namespace PNTestPlugin
