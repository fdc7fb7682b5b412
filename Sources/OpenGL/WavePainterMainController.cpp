/*
 * Turns mouse and modifier events on the waveform into calls on the selection controller, the
 * effect manipulator, the scrub callback and the visible area. A press is tested in a fixed order:
 * scrub, command drag, handle, then selection, and it leaves flags and start values behind. Drag
 * events read those to decide what to move, and the release clears the flags that name a running
 * gesture. The visible area is also the way back: its observer sets the view's range and moves the
 * selection again while the button is down. Pixels and frames are converted by the view, so its
 * zoom matters to nearly every step.
 */
#include "OpenGL/WavePainterMainController.h"

#include "EffectStack/EffectManipulator.h"
#include "InterfaceEngine/SelectionController.h"
#include "InterfaceEngine/WaveViewData.h"
#include "OpenGL/WaveView.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace PN {

namespace {

// Read afresh at each gesture step, so a change made during a drag takes effect with the next
// mouse move.
bool gLockChannels = false;

void lock_channels_together(bool lock)
{
    SetLockChannelsTogether(lock);
}

// Bits of one mask. A double click arrives as a bit too, so a test with == also excludes double
// clicks, while a test with & lets them through.
constexpr Modifiers kCommand = 1;
constexpr Modifiers kSecondary = 2;
constexpr Modifiers kOption = 4;
constexpr Modifiers kShift = 8;
constexpr Modifiers kDoubleClick = 16;
// Width of the band at each side of the view where a drag scrolls.
constexpr int kEdge = 20;
// A command drag keeps its direction once it has gone this far.
constexpr int kDecideDistance = 10;

} // namespace

bool LockChannelsTogether()
{
    return gLockChannels;
}

void SetLockChannelsTogether(bool lock)
{
    gLockChannels = lock;
}

void RegisterCanvasControllerSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("lock-channels-together", lock_channels_together),
    };
    static std::once_flag once;
    // The flag lets repeated calls add the table only once; the table is static, so the lambda
    // needs no capture and the array outlives the call.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

WavePainterMainController::WavePainterMainController(SelectionController* selection, WaveView* view,
                                                     WaveViewData* data, AutoZoomer* autoZoomer,
                                                     TrackableValue<VisibleArea> visibleArea,
                                                     TrackableValue<double> verticalZoom,
                                                     TrackableValue<PN::Range> zoomWindow,
                                                     const AddNodeCallback& addNode)
    : autoPan_(GuileSymbol("enable-auto-pan")), selection_(selection), view_(view), data_(data),
      autoScroll_(autoZoomer), visibleArea_(visibleArea), verticalZoom_(verticalZoom), zoomWindow_(zoomWindow),
      addNode_(addNode)
{
    // The view takes the new range first, because the scale passed on and the frame under the
    // mouse are both computed from it.
    visibleAreaConnection_ = visibleArea_.Observe([this](const VisibleArea& area) {
        view_->Range(area.Begin(), area.End());
        selection_->SetScale(view_->Zoom(), view_->ScaleFactor());
        // A drag goes on while the view scrolls under a still mouse.
        if (buttonDown_)
            selection_->Move(FrameUnder(lastX_));
    });
    verticalZoomConnection_ = verticalZoom_.Observe([this](const double& zoom) { view_->SetVerticalZoom(zoom); });
    zoomWindowConnection_ = zoomWindow_.Observe([this](const PN::Range& window) {
        view_->SetWindow(window.begin, window.end);
        UpdateCursor(0);
    });
}

WavePainterMainController::~WavePainterMainController()
{
    // A signals2 connection does not disconnect when it is destroyed, and these observers capture
    // this, so they must be cut here by hand.
    visibleAreaConnection_.disconnect();
    verticalZoomConnection_.disconnect();
    zoomWindowConnection_.disconnect();
    autoScroll_.Stop();
}

void WavePainterMainController::SetManipulator(std::shared_ptr<EffectManipulator> manipulator)
{
    manipulator_ = std::move(manipulator);
}

// Counts half-channels from the bottom, then flips the result. For stereo at height 400, y = 399
// gives k = 3 and index 0, and y = 0 gives index 3. A y outside the view, as happens in a drag,
// lands on the nearest end, and a height of 0 counts as the bottom.
int WavePainterMainController::HalfIndex(int y, int height, int channels)
{
    const int n2 = 2 * channels;
    const int k = height > 0 ? int(std::trunc(double(n2) * y / height)) : 0;
    return std::max(0, n2 - 1 - std::max(0, k));
}

// Takes every channel touched between the two halves, given in either order. Two halves make a
// channel, so k / 2 is the channel number.
ChannelSet WavePainterMainController::GestureChannels(int a, int b, int channels)
{
    ChannelSet set;
    if (LockChannelsTogether()) {
        for (int c = 0; c < channels; ++c)
            set.Insert(c);
        return set;
    }
    int lo = std::min(a, b);
    int hi = std::max(a, b);
    // Near the middle of a stereo document both channels are meant.
    if (channels == 2) {
        // Halves 1 and 2 meet at the middle line. A press and drag within half 0 take channel 0
        // alone, but reaching half 1 widens the range to 0..2 and so adds channel 1.
        if (lo == 1 || lo == 2)
            lo = std::min(lo, 1), hi = std::max(hi, 2);
        if (hi == 1 || hi == 2)
            lo = std::min(lo, 1), hi = std::max(hi, 2);
    }
    for (int k = lo; k <= hi; ++k)
        if (k / 2 < channels)
            set.Insert(k / 2);
    return set;
}

Cursor WavePainterMainController::CursorForMode(int mode)
{
    switch (mode) {
    case 1: case 6: case 9: case 12: return 11;
    case 2: case 7: case 10: return 1;
    case 3: case 8: case 11: return 2;
    case 4: return 3;
    case 5: return 9;
    default:
        PN_ASSERT(false).Value("mode", mode);
        return 0;
    }
}

SampleTime WavePainterMainController::FrameUnder(int x) const
{
    return view_->PositionAt(x);
}

// At least 1, so that code dividing by it or indexing from it also works for a document without
// channels.
int WavePainterMainController::ChannelCount() const
{
    return std::max(1, data_->ChannelCount());
}

int WavePainterMainController::ChannelUnder(int y) const
{
    return std::min(ChannelCount() - 1, HalfIndex(y, view_->Height(), ChannelCount()) / 2);
}

// Snapping is on unless command is held; each press, drag and modifier change sets it again.
void WavePainterMainController::SetSnapping(Modifiers modifiers)
{
    selection_->SetSnapping(!(modifiers & kCommand));
}

// Grows by 50 for each pixel towards or past the edge and is negative on the left: x = 19 gives
// -50, x = 0 gives -1000, and x = w - 1 gives 1000.
int WavePainterMainController::EdgeSpeed(int x) const
{
    const int w = view_->Width();
    if (x < kEdge)
        return (x - kEdge) * 50;
    if (x >= w - kEdge)
        return (x + kEdge - w + 1) * 50;
    return 0;
}

void WavePainterMainController::RequestScroll(double speed)
{
    if (autoPan_.Get() && speed != 0)
        autoScroll_.Scroll(speed);
    else
        autoScroll_.Stop();
}

// Finds the handle under the mouse, looking only in the row of the channel at y. At most one of
// the two indices ends up non-negative, and line handles win over cut handles. handleRow_ keeps
// its old value on a miss, so read it only after checking an index.
void WavePainterMainController::HitTestHandles(int x, int y)
{
    handleIndex_ = -1;
    cutHandleIndex_ = -1;
    if (!manipulator_)
        return;
    const double s = view_->ScaleFactor();
    const int row = ChannelUnder(y);
    for (int i = 0; i < manipulator_->HandleCount(row); ++i)
        if (std::llabs(view_->PixelAt(manipulator_->HandlePosition(row, i)) - x) < 10 * s) {
            handleRow_ = row;
            handleIndex_ = i;
            return;
        }
    // Cut handles answer only near the top of a channel's band, as y runs upwards. With a band of
    // 200 pixels and a scale of 1, that is y % 200 from 181 to 199.
    const int band = view_->Height() / ChannelCount();
    if (band <= 0 || !(y % band > band - 20 * s))
        return;
    for (int i = 0; i < manipulator_->CutHandleCount(row); ++i) {
        const SampleTime pixel = view_->PixelAt(manipulator_->CutHandlePosition(row, i));
        if (std::llabs(pixel - x) >= 20 * s)
            continue;
        // The triangle lies left of a cut that comes before its position, right of the other.
        const bool side = manipulator_->CutHandleValue(row, i) ? x < pixel : x >= pixel;
        if (side) {
            handleRow_ = row;
            cutHandleIndex_ = i;
            return;
        }
    }
}

void WavePainterMainController::MouseDown(int x, int y, Modifiers modifiers)
{
    pressX_ = x;
    buttonDown_ = true;
    SetSnapping(modifiers);
    // The modifiers must match exactly. Without a scrub callback the press goes on as an ordinary
    // one.
    if ((modifiers == (kCommand | kShift) || modifiers == kSecondary) && scrub_) {
        scrubbing_ = true;
        scrub_(true, FrameUnder(x), 0);
        return;
    }
    const int channels = ChannelCount();
    pressHalf_ = HalfIndex(y, view_->Height(), channels);
    selection_->SetChannels(GestureChannels(pressHalf_, pressHalf_, channels));
    lastX_ = x;
    lastY_ = y;
    UpdateCursor(modifiers);
    // Direction is left open here; MouseDragged settles it once the mouse has travelled far
    // enough.
    if ((modifiers & kCommand) && !commandDrag_) {
        commandDrag_ = true;
        decided_ = false;
        pan_ = zoomDrag_ = false;
        dragStartX_ = lastX_;
        dragStartY_ = lastY_;
    }
    // Neither a command press nor a secondary press may start a selection or grab a handle.
    if (modifiers & (kCommand | kSecondary))
        return;
    HitTestHandles(x, y);
    if (handleIndex_ >= 0 || cutHandleIndex_ >= 0) {
        // The drag keeps its own reference, so SetManipulator can replace manipulator_ meanwhile.
        // Zoom and area start are stored because the drag itself moves the view, and later
        // displacements must be measured against the state at the press.
        dragged_ = manipulator_;
        zoomAtPress_ = view_->Zoom();
        visibleBeginAtPress_ = visibleArea_->Begin();
        return;
    }
    const bool option = modifiers & kOption;
    const bool shift = modifiers & kShift;
    int mode;
    // Option and shift choose the mode. A plain press near an existing selection edge gets mode 5,
    // the same as a shift press.
    if (modifiers & kDoubleClick)
        mode = option && shift ? 11 : option ? 10 : 9;
    else if (option && shift)
        mode = 3;
    else if (option)
        mode = 2;
    else if (shift)
        mode = 5;
    else
        mode = selection_->IsNearSelectionEdge(FrameUnder(x), ChannelUnder(y), view_->Zoom()) ? 5 : 1;
    selection_->Begin(FrameUnder(x), mode);
}

void WavePainterMainController::MouseDragged(int x, int y, Modifiers modifiers)
{
    SetSnapping(modifiers);
    // With no button down this only tracks the mouse: the hit test must come before the cursor
    // update, which reads its indices.
    if (!buttonDown_) {
        lastX_ = x;
        lastY_ = y;
        HitTestHandles(x, y);
        UpdateCursor(modifiers);
        return;
    }
    if (dragged_) {
        // The scripts answer from the displacement alone and say where the view goes.
        const SampleTime frames = SampleTime((x - pressX_) / zoomAtPress_);
        SoundEffectPtr node;
        SampleTime offset = 0;
        if (handleIndex_ >= 0)
            node = dragged_->Manipulate(handleRow_, handleIndex_, frames, offset);
        else if (cutHandleIndex_ >= 0)
            node = dragged_->ManipulateCut(handleRow_, cutHandleIndex_, frames, offset);
        if (node) {
            if (addNode_)
                addNode_(node);
            // The offset counts from the area's start at the press, so the area moves by the
            // difference to where it is now. Translating by the offset itself would add it again
            // at each event.
            TrackableValue<VisibleArea>::Editor area(visibleArea_);
            area->Translate(visibleBeginAtPress_ + double(offset) - area.Peek().Begin());
        }
        return;
    }
    if (scrubbing_ && scrub_) {
        scrub_(true, FrameUnder(x), x - pressX_);
        return;
    }
    const int channels = ChannelCount();
    selection_->SetChannels(GestureChannels(pressHalf_, HalfIndex(y, view_->Height(), channels), channels));
    selection_->Move(FrameUnder(x));

    const int b = EdgeSpeed(x);
    const bool selecting = selection_->IsActive();
    // Selecting and zooming scroll with -b, panning with b, so the two directions are opposite at
    // the same edge.
    double speed = selecting ? -b : 0;
    if (commandDrag_) {
        if (!decided_) {
            // Compares the previous event's position, as lastX_ and lastY_ are updated only at the
            // end. Until the decision is final the choice may still flip; a tie, such as no
            // movement at all, counts as zooming.
            const int dx = std::abs(lastX_ - dragStartX_);
            const int dy = std::abs(lastY_ - dragStartY_);
            pan_ = !selecting && dy < dx;
            zoomDrag_ = !pan_;
            if (dx > kDecideDistance || dy > kDecideDistance) {
                decided_ = true;
                UpdateCursor(modifiers);
            }
        }
        const double zoom = view_->Zoom();
        if (pan_) {
            speed = b;
            const int d = lastX_ - x;
            if (b == 0 && d != 0) {
                // Faster movement pans more than in proportion: 10 pixels become about 25. The
                // sign is put back afterwards because the power is taken of the absolute value.
                const double pixels = std::pow(std::abs(d), 1.4);
                TrackableValue<VisibleArea>::Editor area(visibleArea_);
                area->Translate((d > 0 ? pixels : -pixels) / zoom);
                autoScroll_.Stop();
            }
        } else {
            speed = -b;
            const int d = lastY_ - y;
            if (d != 0) {
                TrackableValue<VisibleArea>::Editor area(visibleArea_);
                // Each pixel multiplies the zoom by 1.02, about 1.22 for 10 pixels, around the
                // frame under the mouse.
                area->Zoom(std::pow(1.02, d), double(FrameUnder(x)), false);
            }
        }
    }
    RequestScroll(speed);
    lastX_ = x;
    lastY_ = y;
}

// Ends whichever gesture is running. The cursor comes last, since it depends on the flags and the
// selection state cleared before it.
void WavePainterMainController::MouseUp(int, int, Modifiers modifiers)
{
    buttonDown_ = false;
    commandDrag_ = false;
    dragged_.reset();
    if (scrubbing_ && scrub_)
        scrub_(false, 0, 0);
    scrubbing_ = false;
    autoScroll_.Stop();
    selection_->Finish();
    UpdateCursor(modifiers);
}

// Lets a held, motionless mouse react to a key. An active selection is moved to the same place
// again so that the new snapping applies, and edge scrolling is requested anew.
void WavePainterMainController::ModifiersChanged(Modifiers modifiers)
{
    SetSnapping(modifiers);
    const bool selecting = selection_->IsActive();
    if (selecting)
        selection_->Move(FrameUnder(lastX_));
    UpdateCursor(modifiers);
    if (!buttonDown_)
        return;
    const int b = EdgeSpeed(lastX_);
    double speed = 0;
    if (commandDrag_)
        speed = decided_ && pan_ ? b : -b;
    else if (selecting)
        speed = -b;
    if (modifiers & kCommand) {
        if (selecting) {
            speed = -b;
        } else {
            // Command pressed after the button starts the drag from the last mouse position, not
            // from the press. With a selection active the key changes only snapping and scrolling.
            if (!commandDrag_) {
                commandDrag_ = true;
                decided_ = false;
                dragStartX_ = lastX_;
                dragStartY_ = lastY_;
            }
            speed = b;
        }
    } else if (!selecting) {
        commandDrag_ = false;
        autoScroll_.Stop();
        return;
    }
    RequestScroll(speed);
}

// The first matching case wins: a zoom window, then a running selection, then the modifiers, then
// what lies under the mouse. decided_ and pan_ outlive the release, so after a pan with command
// still held the cursor is 4 rather than 7.
void WavePainterMainController::UpdateCursor(Modifiers modifiers)
{
    Cursor kind;
    if (!zoomWindow_->Empty())
        kind = 4;
    else if (selection_->IsActive())
        kind = CursorForMode(selection_->Mode());
    else if (modifiers & kCommand)
        kind = !(decided_ && pan_) ? 7 : buttonDown_ ? 5 : 4;
    else if ((modifiers & kOption) && (modifiers & kShift))
        kind = 2;
    else if (modifiers & kOption)
        kind = 1;
    else if ((modifiers & kShift) || dragged_ || handleIndex_ >= 0 || cutHandleIndex_ >= 0)
        kind = 9;
    else
        kind = selection_->IsNearSelectionEdge(FrameUnder(lastX_), ChannelUnder(lastY_), view_->Zoom()) ? 9 : 11;
    view_->SetCursor(kind);
}

} // namespace PN
