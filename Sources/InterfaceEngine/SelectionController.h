#pragma once
// Turns mouse gestures on the main waveform into changes of the document's
// selection and edit cursor. The selection at mouse down is kept, and every
// move recomputes the whole new selection from it, so a drag can be reversed
// freely until the button is released.
//
// Modes (the main view's mouse controller picks one at mouse down):
//   1  anchor to mouse, alone          6  whole document, alone
//   2  … added to the start selection  7  … added
//   3  … removed from it               8  … removed
//   4  … intersected with it           9, 10, 11  between the markers around
//   5  grabs the nearest edge of the      anchor to mouse: alone, added, removed
//      selection (becomes 2), or       12 whole document on every channel
//      extends from the cursor (1)
//
// Main thread only.

#include "InterfaceEngine/CursorPosition.h"
#include "MetaData/Markers.h"
#include "Utils/ChannelSet.h"
#include "Utils/MCEnsemble.h"
#include "Utils/TrackableValue.h"

#include <vector>

namespace PN {

class SelectionController {
public:
    SelectionController(TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor,
                        TrackableValue<Markers> markers);

    // One count per channel; at least one. Clips the selection to the longest.
    void SetFrameCounts(const std::vector<SampleTime>& frameCounts);
    void SetChannels(const ChannelSet& channels) { channels_ = channels; }
    void SetScale(double pixelsPerFrame, double backingScale);
    void SetSnapping(bool snapping) { snapping_ = snapping; }
    // False while the document plays or records: drags then leave the cursor.
    void SetIdle(bool idle) { idle_ = idle; }

    void Begin(SampleTime position, int mode);
    void Move(SampleTime position);
    void Finish();

    int Mode() const { return mode_; }
    bool IsActive() const { return mode_ != 0; }

    // Whether a range of `channel` begins or ends less than 10 pixels away.
    bool IsNearSelectionEdge(SampleTime position, int channel, double pixelsPerFrame) const;

    void ClearSelection();
    const MCEnsemble& StartSelection() const { return startSelection_; }
    void SetSelection(const MCEnsemble& selection);
    int ChannelCount() const { return static_cast<int>(frameCounts_.size()); }

private:
    // The nearest non-speech marker within 8 device pixels, or `position`.
    SampleTime Snap(SampleTime position, bool& snapped) const;
    void GrabEdge(SampleTime position);
    Range RangeForMode(Range range) const;
    MCEnsemble Combine(const MCEnsemble& dragged) const;
    void SetCursor(SampleTime position);
    // Resizes to the document's channel count and clips to [0, longest).
    void Fit(MCEnsemble& selection) const;

    TrackableValue<MCEnsemble> selection_;
    TrackableValue<CursorPosition> cursor_;
    TrackableValue<Markers> markers_;
    MCEnsemble startSelection_;
    int mode_ = 0;
    double mouseDownTime_ = 0;
    SampleTime anchor_ = 0;
    SampleTime current_ = 0;
    bool moved_ = false;
    bool snapped_ = false;
    bool idle_ = true;
    ChannelSet channels_;
    std::vector<SampleTime> frameCounts_;
    SampleTime longest_ = 0;
    double pixelsPerFrame_ = 1.0;
    double backingScale_ = 1.0;
    bool snapping_ = true;
};

} // namespace PN
