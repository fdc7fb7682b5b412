#pragma once
// The mouse on the document's main waveform: selection gestures, scrubbing,
// dragging an edit's handles, panning and zooming with the command key,
// scrolling while a drag holds at the view's edge, and the cursor shape. It
// also keeps the main view on the engine's visible area, vertical zoom and
// zoom window. Main thread only.

#include "InterfaceEngine/AutoZoomer.h"
#include "InterfaceEngine/VisibleArea.h"
#include "OpenGL/OGLView.h"
#include "Utils/ChannelSet.h"
#include "Utils/Preferences.h"
#include "Utils/Range.h"
#include "Utils/TrackableValue.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include <memory>

namespace PN {
class WaveViewData;

class EffectManipulator;
class SelectionController;
class SoundEffect;
class WaveView;

// Set by the scripts' "lock-channels-together": gestures then take every channel.
bool LockChannelsTogether();
void SetLockChannelsTogether(bool lock);
// Adds "lock-channels-together" to the scripts' primitive procedures (once).
void RegisterCanvasControllerSchemeProcedures();

class WavePainterMainController : public OGLViewController {
public:
    using ScrubCallback = boost::function<void(bool active, SampleTime position, int amount)>;
    using AddNodeCallback = boost::function<void(boost::shared_ptr<SoundEffect>)>;

    WavePainterMainController(SelectionController* selection, WaveView* view, WaveViewData* data,
                              AutoZoomer* autoZoomer, TrackableValue<VisibleArea> visibleArea,
                              TrackableValue<double> verticalZoom, TrackableValue<PN::Range> zoomWindow,
                              const AddNodeCallback& addNode);
    ~WavePainterMainController() override;

    void SetScrubCallback(const ScrubCallback& callback) { scrub_ = callback; }
    void SetManipulator(std::shared_ptr<EffectManipulator> manipulator);

    void MouseDown(int x, int y, Modifiers modifiers) override;
    void MouseUp(int x, int y, Modifiers modifiers) override;
    void MouseDragged(int x, int y, Modifiers modifiers) override;
    void ModifiersChanged(Modifiers modifiers) override;
    void UpdateCursor(Modifiers modifiers);

    // The half-channel under a view-local y (y upwards), 0 the top half of the top channel.
    static int HalfIndex(int y, int height, int channels);
    // The channels a gesture between two half indices takes.
    static ChannelSet GestureChannels(int a, int b, int channels);
    // The main view's cursor while a selection gesture of `mode` runs.
    static Cursor CursorForMode(int mode);

private:
    SampleTime FrameUnder(int x) const;
    int ChannelCount() const;
    int ChannelUnder(int y) const;
    void HitTestHandles(int x, int y);
    void SetSnapping(Modifiers modifiers);
    // Speed at which a drag at x scrolls the view: 0 away from the edges.
    int EdgeSpeed(int x) const;
    void RequestScroll(double speed);

    PrefProxy<bool> autoPan_;
    int pressX_ = 0;
    int lastX_ = 0;
    int lastY_ = 0;
    bool buttonDown_ = false;
    bool scrubbing_ = false;
    bool commandDrag_ = false;
    bool pan_ = false;
    bool zoomDrag_ = false;
    bool decided_ = false;
    int dragStartX_ = 0;
    int dragStartY_ = 0;
    int pressHalf_ = 0;
    SelectionController* selection_;
    WaveView* view_;
    WaveViewData* data_;
    AutoZoomRequest autoScroll_;
    TrackableValue<VisibleArea> visibleArea_;
    boost::signals2::connection visibleAreaConnection_;
    TrackableValue<double> verticalZoom_;
    boost::signals2::connection verticalZoomConnection_;
    TrackableValue<PN::Range> zoomWindow_;
    boost::signals2::connection zoomWindowConnection_;
    ScrubCallback scrub_;
    std::shared_ptr<EffectManipulator> dragged_;
    double visibleBeginAtPress_ = 0;
    double zoomAtPress_ = 1.0;
    AddNodeCallback addNode_;
    std::shared_ptr<EffectManipulator> manipulator_;
    int handleRow_ = -1;
    int handleIndex_ = -1;
    int cutHandleIndex_ = -1;
};

} // namespace PN
