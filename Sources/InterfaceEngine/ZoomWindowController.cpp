/*
 * Slides a fixed-length window of frames along with the mouse. A move is measured from an anchor,
 * a mouse x paired with a window, so rounding does not add up from move to move; an outside change
 * of the window resets the anchor.
 */
#include "InterfaceEngine/ZoomWindowController.h"

#include <boost/signals2/shared_connection_block.hpp>

#include <cmath>

namespace PN {

ZoomWindowController::ZoomWindowController(PN::TrackableValue<VisibleArea> area)
    : area_(std::move(area)), window_(PN::Range{0, 0})
{
    connection_ = window_.Observe([this](const PN::Range& window) { Reanchor(window); });
}

ZoomWindowController::~ZoomWindowController() { connection_.disconnect(); }

void ZoomWindowController::Reanchor(const PN::Range& window)
{
    anchorX_ = lastX_;
    anchor_ = window;
}

void ZoomWindowController::MoveTo(int x, int viewWidth)
{
    if (window_->Empty()) {
        lastX_ = x;
        return;
    }
    const VisibleArea& area = area_.Get();
    const SampleTime offset =
        static_cast<SampleTime>(std::trunc(area.Length() * (x - anchorX_) / static_cast<double>(viewWidth)));
    const SampleTime length = anchor_.end - anchor_.begin;
    // Zero is applied last, so a window longer than the document starts at 0.
    SampleTime begin = std::min(anchor_.begin + offset, area.FrameCount() - length);
    if (begin <= 0)
        begin = 0;
    {
        // Without the block this write would reach Reanchor and pair the new window with the
        // previous x.
        const boost::signals2::shared_connection_block block(connection_);
        window_.Set({begin, begin + length});
    }
    lastX_ = x;
}

} // namespace PN
