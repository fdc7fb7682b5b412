/*
 * Routes mouse and modifier events to the views of a canvas and gathers their redraw requests into
 * one pass. A press captures the view under it, which then gets the drags and the release wherever
 * the pointer goes; without capture, hovered_ decides who gets moves, entries and exits.
 * SetNeedsDisplay posts redraw_, and Draw clears the pending flag so that a later request can post
 * again.
 */
#include "OpenGL/OGLViewManager.h"

#include "Utils/Assert.h"

#include <algorithm>

namespace PN {

OGLViewManager::OGLViewManager(const boost::function<void()>& redraw) : redraw_(redraw) {}

void OGLViewManager::AddView(OGLView* view)
{
    views_.push_back(view);
    view->manager_ = this;
    view->AddedToManager(this);
    // A view added under a resting pointer becomes the hovered one at once and shows its cursor;
    // no Entered event is sent for it.
    if (!hovered_) {
        hovered_ = ViewAt(lastX_, lastY_);
        if (hovered_)
            CallCursorCallback(hovered_->Cursor());
    }
}

void OGLViewManager::RemoveView(OGLView* view)
{
    const auto it = std::find(views_.begin(), views_.end(), view);
    PN_ASSERT(it != views_.end());
    if (it == views_.end())
        return;
    views_.erase(it);
    // A view that is gone can hold neither capture nor hover.
    if (captured_ == view)
        captured_ = nullptr;
    if (hovered_ == view)
        hovered_ = nullptr;
    // With this cleared, the view's destructor skips its own RemoveView, which would fail the
    // assertion above.
    view->manager_ = nullptr;
}

OGLView* OGLViewManager::ViewAt(int x, int y) const
{
    for (OGLView* view : views_)
        if (view->Contains(x, y))
            return view;
    return nullptr;
}

void OGLViewManager::Send(OGLView* view, Event event, int x, int y, Modifiers m)
{
    // Canvas x = 120 reaches a view at X 100 as 20; under capture the result can be negative or
    // past the view's edge.
    const int lx = x - view->X(), ly = y - view->Y();
    if (OGLViewController* c = view->Controller()) {
        switch (event) {
        case Event::Down: c->MouseDown(lx, ly, m); break;
        case Event::Up: c->MouseUp(lx, ly, m); break;
        case Event::Dragged: c->MouseDragged(lx, ly, m); break;
        case Event::Entered: c->MouseEntered(lx, ly, m); break;
        case Event::Exited: c->MouseExited(lx, ly, m); break;
        }
        return;
    }
    switch (event) {
    case Event::Down: view->MouseDown(lx, ly, m); break;
    case Event::Up: view->MouseUp(lx, ly, m); break;
    case Event::Dragged: view->MouseDragged(lx, ly, m); break;
    case Event::Entered: view->MouseEntered(lx, ly, m); break;
    case Event::Exited: view->MouseExited(lx, ly, m); break;
    }
}

void OGLViewManager::CallCursorCallback(PN::Cursor kind)
{
    if (cursorCallback_)
        cursorCallback_(kind);
}

void OGLViewManager::MouseDown(int x, int y, Modifiers m)
{
    buttonDown_ = true;
    lastX_ = x;
    lastY_ = y;
    captured_ = ViewAt(x, y);
    if (captured_)
        Send(captured_, Event::Down, x, y, m);
}

void OGLViewManager::MouseMoved(int x, int y, Modifiers m)
{
    OGLView* h = ViewAt(x, y);
    if (captured_) {
        Send(captured_, Event::Dragged, x, y, m);
        // Hover follows the pointer without events during capture; MouseUp sends the Exited and
        // Entered that are due.
        hovered_ = h;
        lastX_ = x;
        lastY_ = y;
        return;
    }
    OGLView* p = hovered_;
    if (p) {
        Send(p, Event::Dragged, x, y, m);
        if (h == p) {
            lastX_ = x;
            lastY_ = y;
            return;
        }
    } else if (!h) {
        lastX_ = x;
        lastY_ = y;
        return;
    }
    // On a crossing the new view gets Entered and Dragged before the old one gets Exited, and
    // hovered_ names the old view until all are sent.
    if (h) {
        CallCursorCallback(h->Cursor());
        Send(h, Event::Entered, x, y, m);
        Send(h, Event::Dragged, x, y, m);
    } else {
        CallCursorCallback(0);
    }
    if (p)
        Send(p, Event::Exited, x, y, m);
    hovered_ = h;
    lastX_ = x;
    lastY_ = y;
}

void OGLViewManager::MouseUp(int x, int y, Modifiers m)
{
    buttonDown_ = false;
    // After a press on empty canvas, or once the captured view was removed, the release goes to no
    // view.
    if (!captured_)
        return;
    OGLView* c = captured_;
    // The toolkit merges the motions of a fast drag, and the last of them may
    // stop short of the release: the drag ends where the button went up.
    if (x != lastX_ || y != lastY_)
        Send(c, Event::Dragged, x, y, m);
    lastX_ = x;
    lastY_ = y;
    Send(c, Event::Up, x, y, m);
    OGLView* h = ViewAt(x, y);
    hovered_ = h;
    if (h != c)
        Send(c, Event::Exited, x, y, m);
    if (!h) {
        CallCursorCallback(0);
    } else if (h != c) {
        Send(h, Event::Entered, x, y, m);
        CallCursorCallback(h->Cursor());
    }
    // Capture ends after the last events, so during them UpdateCursor still answers to c and not
    // to the view under the pointer.
    captured_ = nullptr;
}

void OGLViewManager::ModifiersChanged(Modifiers m)
{
    for (OGLView* view : views_) {
        if (OGLViewController* c = view->Controller())
            c->ModifiersChanged(m);
        else
            view->ModifiersChanged(m);
    }
}

void OGLViewManager::SetCursorCallback(const boost::function<void(PN::Cursor)>& callback)
{
    cursorCallback_ = callback;
    if (cursorCallback_ && hovered_)
        cursorCallback_(hovered_->Cursor());
}

void OGLViewManager::UpdateCursor(OGLView* view)
{
    // Other views just store their cursor; it is shown when the pointer enters them.
    if ((captured_ && captured_ == view) || (!captured_ && hovered_ == view))
        CallCursorCallback(view->Cursor());
}

void OGLViewManager::SetNeedsDisplay()
{
    // A request made while disabled posts nothing, and SetEnabled(true) posts nothing either, so a
    // new request must follow it.
    if (!enabled_ || redrawPending_)
        return;
    redrawPending_ = true;
    delayed_.Call(redraw_);
}

bool OGLViewManager::NeedsDisplay() const
{
    return redrawPending_ ||
           std::any_of(views_.begin(), views_.end(), [](const OGLView* v) { return v->NeedsDisplay(); });
}

void OGLViewManager::Draw()
{
    // Cleared before the views draw, so that a request made during drawing posts another pass.
    redrawPending_ = false;
    if (enabled_)
        for (OGLView* view : views_)
            view->DrawIfNeeded();
    // Swapping the queue out lets a task add another without disturbing this loop; the new one
    // waits for the next Draw. Tasks run even while drawing is disabled.
    std::deque<boost::function<void()>> tasks;
    tasks.swap(afterDraw_);
    for (const auto& task : tasks)
        task();
}

} // namespace PN
