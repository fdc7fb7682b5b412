#pragma once
// The retained view system of one canvas: the views in hit-testing and
// drawing order, mouse routing with capture and hover, the window cursor,
// redraw requests coalesced into one posted drawing pass, and the painter of
// the pass. Main thread only.

#include "OpenGL/OGLView.h"
#include "Utils/DelayedCall.h"

#include <boost/function.hpp>

#include <deque>
#include <vector>

namespace PN {

class OGLViewManager {
public:
    explicit OGLViewManager(const boost::function<void()>& redraw);
    OGLViewManager(const OGLViewManager&) = delete;
    OGLViewManager& operator=(const OGLViewManager&) = delete;

    // Views added earlier win where rectangles overlap.
    void AddView(OGLView* view);
    void RemoveView(OGLView* view);
    OGLView* ViewAt(int x, int y) const;
    const std::vector<OGLView*>& Views() const { return views_; }

    void MouseDown(int x, int y, Modifiers modifiers);
    void MouseUp(int x, int y, Modifiers modifiers);
    void MouseMoved(int x, int y, Modifiers modifiers);
    void ModifiersChanged(Modifiers modifiers);

    void SetCursorCallback(const boost::function<void(PN::Cursor)>& callback);
    void UpdateCursor(OGLView* view);

    // Posts one drawing pass for any number of requests in a turn of the main loop.
    void SetNeedsDisplay();
    bool NeedsDisplay() const;
    // Draws the marked views, then runs the after-draw tasks queued before it began.
    void Draw();

    // Disabled during layout: no drawing, no posted passes; views keep their marks.
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    void SetScaleFactor(double scale) { scaleFactor_ = scale; }
    double ScaleFactor() const { return scaleFactor_; }
    void SetPainter(PN::Painter* painter) { painter_ = painter; }
    PN::Painter* GetPainter() const { return painter_; }
    void AddAfterDrawTask(const boost::function<void()>& task) { afterDraw_.push_back(task); }

    bool IsButtonDown() const { return buttonDown_; }

private:
    enum class Event { Down, Up, Dragged, Entered, Exited };
    static void Send(OGLView* view, Event event, int x, int y, Modifiers modifiers);
    void CallCursorCallback(PN::Cursor kind);

    std::vector<OGLView*> views_;
    OGLView* captured_ = nullptr;
    OGLView* hovered_ = nullptr;
    bool buttonDown_ = false;
    boost::function<void(PN::Cursor)> cursorCallback_;
    boost::function<void()> redraw_;
    int lastX_ = 0;
    int lastY_ = 0;
    bool redrawPending_ = false;
    bool enabled_ = true;
    double scaleFactor_ = 1.0;
    PN::Painter* painter_ = nullptr;
    std::deque<boost::function<void()>> afterDraw_;
    // Posts lapse when the manager goes.
    PN::DelayedCallerProxy delayed_;
};

} // namespace PN
