/*
 * Rebuilds the selection from scratch on each step of a drag. Begin stores the snapped press
 * position as the anchor and a copy of the selection, settles the mode, then runs Move once. Move
 * turns anchor and mouse into a range, RangeForMode may widen it, and Combine merges it with the
 * stored copy. Finish separates clicks from drags and places the cursor. A mode_ of 0 means no
 * gesture, so Move and Finish then leave selection and cursor alone; SetFrameCounts has to run
 * first, because channel count and longest_ come from it.
 */
#include "InterfaceEngine/SelectionController.h"

#include "Utils/Assert.h"
#include "Utils/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PN {

namespace {

// Pixels a press must travel, or seconds it must last, before it counts as a drag.
constexpr double kDragDistance = 5.0;
constexpr double kDragDelay = 0.2;
// Device pixels within which a position snaps to a marker.
constexpr double kSnapDistance = 8.0;
// Pixels within which a plain click grabs a selection edge.
constexpr double kEdgeDistance = 10.0;

// These modes ignore the dragged range, so a press without movement is enough for them.
bool WholeDocumentMode(int mode) { return mode == 6 || mode == 7 || mode == 8 || mode == 12; }
bool BetweenMarkersMode(int mode) { return mode >= 9 && mode <= 11; }

} // namespace

SelectionController::SelectionController(TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor,
                                         TrackableValue<Markers> markers)
    : selection_(std::move(selection)), cursor_(std::move(cursor)), markers_(std::move(markers))
{
    channels_.Insert(0);
}

void SelectionController::SetFrameCounts(const std::vector<SampleTime>& frameCounts)
{
    PN_ASSERT(!frameCounts.empty());
    if (frameCounts.empty())
        return;
    frameCounts_ = frameCounts;
    longest_ = *std::max_element(frameCounts_.begin(), frameCounts_.end());
    // ChannelCount() reads frameCounts_, so the new counts must be stored before this.
    channels_.RemoveFrom(ChannelCount());

    MCEnsemble selection = *selection_;
    Fit(selection);
    // Set only when fitting changed something, so an unaffected selection is not written again.
    if (!(selection == *selection_))
        selection_.Set(selection);
    // A drag in progress goes on combining with this copy, so it must have the new channel count
    // too.
    Fit(startSelection_);
}

void SelectionController::SetScale(double pixelsPerFrame, double backingScale)
{
    pixelsPerFrame_ = pixelsPerFrame;
    backingScale_ = backingScale;
}

void SelectionController::Fit(MCEnsemble& selection) const
{
    selection.SetChannelCount(ChannelCount());
    selection.IntersectRange({0, longest_});
}

SampleTime SelectionController::Snap(SampleTime position, bool& snapped) const
{
    snapped = false;
    if (!snapping_)
        return position;
    const Marker* nearest = nullptr;
    SampleTime nearestDistance = 0;
    for (const Marker& marker : markers_->List()) {
        if (marker.IsSpeech())
            continue;
        const SampleTime distance = std::abs(marker.Position() - position);
        // The strict comparison lets the earlier marker in the list win a tie.
        if (!nearest || distance < nearestDistance) {
            nearest = &marker;
            nearestDistance = distance;
        }
    }
    // With 0.5 pixels per frame and a backing scale of 2 the limit is 16 device pixels, so a
    // marker up to 32 frames away attracts the position.
    if (!nearest || static_cast<double>(nearestDistance) * pixelsPerFrame_ > kSnapDistance * backingScale_)
        return position;
    snapped = true;
    return nearest->Position();
}

void SelectionController::Begin(SampleTime position, int mode)
{
    const SampleTime p = Snap(position, snapped_);
    mouseDownTime_ = NowSeconds();
    anchor_ = current_ = p;
    mode_ = mode;

    startSelection_ = *selection_;
    if (startSelection_.ChannelCount() != ChannelCount())
        startSelection_.SetChannelCount(ChannelCount());
    // Reset before GrabEdge, which sets it again to skip the click threshold.
    moved_ = false;

    if (mode_ == 5) {
        if (startSelection_.Empty()) {
            // Nothing to grab: the drag extends from the cursor.
            mode_ = 1;
            anchor_ = cursor_->Position();
        } else {
            GrabEdge(p);
        }
    }
    // Takes the raw position, since Move snaps for itself. GrabEdge may have set mode 0, and then
    // neither selection nor cursor changes.
    Move(position);
    if (mode_ != 0)
        SetCursor(p);
}

// Finds the block whose edge lies closest to p, takes it out of the start selection and anchors
// the drag at its opposite edge. For a block [100, 200) and p = 180 the anchor is 100, and the
// following Move adds [100, 181) unless p is on a marker.
void SelectionController::GrabEdge(SampleTime p)
{
    bool found = false;
    SampleTime bestDistance = 0, bestAnchor = 0;
    size_t bestBlock = 0;
    const std::vector<MCEnsemble> blocks = startSelection_.SimpleSelections();
    for (size_t i = 0; i < blocks.size(); ++i) {
        Ensemble ranges;
        // Only the selected channels count, so a block lying wholly on other channels cannot be
        // grabbed.
        for (int c : channels_.Channels())
            if (c < blocks[i].ChannelCount())
                ranges.AddEnsemble(blocks[i].Channel(c));
        if (ranges.Empty())
            continue;
        const SampleTime b = ranges.Ranges().front().begin, e = ranges.Ranges().back().end;
        SampleTime distance, anchor;
        if ((b + e) / 2 < p) {
            // The end is exclusive, so the distance is taken to the last selected frame, e - 1.
            distance = std::abs(p - e + 1);
            anchor = b;
        } else {
            distance = std::abs(p - b);
            anchor = e;
        }
        if (!found || distance < bestDistance) {
            found = true;
            bestDistance = distance;
            bestAnchor = anchor;
            bestBlock = i;
        }
    }
    if (!found) {
        mode_ = 0;
        return;
    }
    mode_ = 2;
    anchor_ = bestAnchor;
    // Mode 2 adds the dragged range to what remains; with the old block still there, an edge could
    // never be pulled inwards.
    startSelection_.Remove(blocks[bestBlock]);
    // A click beside an edge already moves the edge there.
    moved_ = true;
}

// Between markers, the last marker before the range and the first one after it become the ends;
// the document's ends stand in where there is none. Markers at 50, 120 and 300 widen [100, 151) to
// [50, 300). The early break relies on the list being in ascending order.
Range SelectionController::RangeForMode(Range range) const
{
    if (WholeDocumentMode(mode_))
        return {0, longest_};
    if (BetweenMarkersMode(mode_)) {
        Range widened{0, longest_};
        for (const Marker& marker : markers_->List()) {
            if (marker.IsSpeech())
                continue;
            if (marker.Position() < range.begin)
                widened.begin = marker.Position();
            if (marker.Position() > range.end) {
                widened.end = marker.Position();
                break;
            }
        }
        return widened;
    }
    return range;
}

MCEnsemble SelectionController::Combine(const MCEnsemble& dragged) const
{
    MCEnsemble result = startSelection_;
    switch (mode_) {
    case 1: case 6: case 9: case 12:
        return dragged;
    case 2: case 7: case 10:
        result.Add(dragged);
        return result;
    case 3: case 8: case 11:
        result.Remove(dragged);
        return result;
    case 4:
        result.Intersect(dragged);
        return result;
    default:
        // Mode 5 never arrives here: Begin has turned it into 1, 2 or 0.
        PN_ASSERT(false);
        return result;
    }
}

void SelectionController::Move(SampleTime position)
{
    bool snapped = false;
    SampleTime p = Snap(position, snapped);
    snapped_ = snapped;
    if (mode_ == 0)
        return;
    // Until the threshold is passed the position is held at the anchor. Once moved_ is set it
    // stays set, so returning to the anchor does not turn the drag back into a click. The delay is
    // tested only here, so a press held without a further Move remains a click.
    if (!moved_) {
        if (static_cast<double>(std::abs(anchor_ - p)) * pixelsPerFrame_ >= kDragDistance ||
            NowSeconds() - mouseDownTime_ > kDragDelay)
            moved_ = true;
        else
            p = anchor_;
    }
    current_ = p;

    // With the anchor at 100, a mouse at 150 gives [100, 151), or [100, 150) on a marker, and a
    // mouse at 80 gives [80, 100).
    Range range{anchor_, anchor_};
    if (moved_) {
        if (p < anchor_)
            range = {std::max<SampleTime>(p, 0), anchor_};
        else
            // Dragging rightwards the frame under the mouse belongs to the
            // selection, unless the position sits on a marker.
            range = {anchor_, std::min(snapped_ ? p : p + 1, longest_)};
    }
    range = RangeForMode(range);

    MCEnsemble dragged(ChannelCount());
    if (!range.Empty()) {
        if (mode_ == 12) {
            for (int c = 0; c < ChannelCount(); ++c)
                dragged.Channel(c).Add(range);
        } else {
            for (int c : channels_.Channels())
                if (c >= 0 && c < ChannelCount())
                    dragged.Channel(c).Add(range);
        }
        dragged.IntersectRange({0, longest_});
    }
    MCEnsemble selection = Combine(dragged);
    selection.IntersectRange({0, std::numeric_limits<SampleTime>::max()});
    selection_.Set(selection);

    if (idle_)
        SetCursor(p);
}

void SelectionController::Finish()
{
    if (mode_ == 0)
        return;
    // Modes 6 to 12 are left out because they act without any movement.
    if (mode_ >= 1 && mode_ <= 5 && !moved_) {
        // A click: a plain one empties the selection, the others leave it as it was.
        if (mode_ == 1) {
            TrackableValue<MCEnsemble>::Editor editor(selection_);
            editor->Clear();
        } else {
            // Needed above all in mode 4, where intersecting with the empty range of an unmoved
            // press has emptied the selection.
            selection_.Set(startSelection_);
        }
        mode_ = 0;
        startSelection_.Clear();
    }
    // Matches the exclusive end Move used: a rightward drag from 100 to 150 leaves the cursor at
    // 151, a leftward one to 80 at 80.
    SampleTime target = current_ + (!snapped_ && current_ > anchor_ ? 1 : 0);
    const int mode = mode_;
    if ((mode == 6 || mode == 7 || mode == 9 || mode == 10 || mode == 12) && !selection_->Empty())
        target = selection_->Begin();
    mode_ = 0;
    // Cleared before the cursor and the notification, so code reacting to them finds IsActive()
    // false.
    if (idle_ || selection_->Empty())
        SetCursor(target);
    selection_.Notify();
}

void SelectionController::SetCursor(SampleTime position)
{
    // longest_ itself is allowed, so the cursor can stand just behind the last frame.
    cursor_.Set(CursorPosition(std::clamp<SampleTime>(position, 0, longest_), channels_.Channels()));
}

bool SelectionController::IsNearSelectionEdge(SampleTime position, int channel, double pixelsPerFrame) const
{
    if (channel < 0 || channel >= selection_->ChannelCount())
        return false;
    for (const Range& r : selection_->Channel(channel).Ranges()) {
        if (static_cast<double>(std::abs(r.begin - position)) * pixelsPerFrame < kEdgeDistance ||
            static_cast<double>(std::abs(r.end - position)) * pixelsPerFrame < kEdgeDistance)
            return true;
    }
    return false;
}

void SelectionController::ClearSelection()
{
    // Ends a running drag; otherwise its next Move would rebuild the selection from the old start
    // copy.
    mode_ = 0;
    {
        TrackableValue<MCEnsemble>::Editor editor(selection_);
        editor->Clear();
    }
    startSelection_.Clear();
}

void SelectionController::SetSelection(const MCEnsemble& selection)
{
    selection_.Set(selection);
    mode_ = 0;
}

} // namespace PN
