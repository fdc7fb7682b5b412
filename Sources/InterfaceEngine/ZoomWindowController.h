#pragma once
// The zoom window: the range of frames that follows the mouse while the
// overview is held, at the scale of the reduced view, and never leaves the
// document. Empty (0, 0) when there is none. Main thread only.

#include "InterfaceEngine/VisibleArea.h"
#include "Utils/Range.h"
#include "Utils/TrackableValue.h"

#include <boost/signals2/connection.hpp>

namespace PN {

class ZoomWindowController {
public:
    using WindowValue = PN::TrackableValue<PN::Range>;

    explicit ZoomWindowController(PN::TrackableValue<VisibleArea> area);
    ~ZoomWindowController();
    ZoomWindowController(const ZoomWindowController&) = delete;
    ZoomWindowController& operator=(const ZoomWindowController&) = delete;

    // Shared with the temporary zoomer and the main view's controller.
    const WindowValue& Window() const { return window_; }
    // Every mouse move over the main view.
    void MoveTo(int x, int viewWidth);

private:
    // A change made by someone else: the window moves from here on.
    void Reanchor(const PN::Range& window);

    PN::TrackableValue<VisibleArea> area_;
    WindowValue window_;
    boost::signals2::connection connection_;
    int lastX_ = 0;
    int anchorX_ = 0;
    PN::Range anchor_{0, 0};
};

} // namespace PN
