// Changing the current node (add, undo, redo, a whole sound file) and
// following the background processing of the document's nodes.

#include "Engine/EffectsEngine.h"

#include "AudioIO/SoundPlayer.h"
#include "EffectStack/IDEffect.h"
#include "MetaData/ImportedFormat.h"
#include "Effects/RecordingViewSpan.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/FileReading.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <algorithm>
#include <cmath>

#include <boost/make_shared.hpp>

namespace PN {

namespace {

// The view still shows the whole document (allowing for rounding).
constexpr double kWholeDocumentSlack = 41.0;

} // namespace

// The previous node is taken before the stack changes, since InstallCurrentEffect needs both
// sides. A recording survives only if the new node has the same audio as the current one. If the
// stack throws, nothing is installed and the previous node keeps its manipulator, but a recording
// may already have been stopped.
void EffectsEngine::AddEffect(const SoundEffectPtr& node, bool replaceCurrent)
{
    const SoundEffectPtr previous = stack_.CurrentEffect();
    if (IsRecording() && !SameAudio(node, previous))
        StopRecording();
    stack_.AddEffect(node, replaceCurrent);
    const SoundEffectPtr current = stack_.CurrentEffect();
    if (previous)
        previous->SetManipulator({});
    InstallCurrentEffect(previous, current, true);
}

void EffectsEngine::Undo()
{
    // Tested before StopRecording, so an undo with nothing to undo leaves a running recording
    // alone.
    if (!stack_.CanUndo())
        return;
    StopRecording();
    const SoundEffectPtr previous = stack_.CurrentEffect();
    stack_.Undo();
    InstallCurrentEffect(previous, stack_.CurrentEffect(), false);
}

void EffectsEngine::Redo()
{
    if (!stack_.CanRedo())
        return;
    const SoundEffectPtr previous = stack_.CurrentEffect();
    stack_.Redo();
    InstallCurrentEffect(previous, stack_.CurrentEffect(), true);
}

void EffectsEngine::RefreshViewData()
{
    // One cache is used for both the data and the frame count, so the two describe the same state.
    const MCCache cache = stack_.PreviewCache();
    viewData_.SetData(stack_.CurrentSoundData(), cache);
    viewData_.SetChannelCount(stack_.CurrentEffect()->ChannelCount());
    viewData_.SetFrameCount(MCCacheMaxFrameCount(cache));
    viewData_.SetPendingRanges(stack_.CurrentEffect()->PendingEnsemble());
}

// Brings markers, player, views, cursor and visible area in line with the new current node, in
// that order. Markers come before the same-audio test because nodes with equal audio can still
// differ in them. When the audio is the same, the method ends there and playback, cursor and view
// stay untouched.
void EffectsEngine::InstallCurrentEffect(const SoundEffectPtr& previous, const SoundEffectPtr& current, bool forward)
{
    if (!current->GetMarkers().Equals(*markers_))
        markers_.Set(current->GetMarkers());
    if (SameAudio(previous, current)) {
        if (effectInstalledHook_)
            effectInstalledHook_(previous, current, forward, false);
        return;
    }
    if (player_->IsPlaying()) {
        player_->Stop();
        NotifyPlayerStopped(false);
    }
    RefreshViewData();
    const SampleTime frames = viewData_.FrameCount();

    const int n = previous ? previous->ChannelCount() : 0;
    const int m = current->ChannelCount();
    std::vector<int> channels;
    bool heldLast = false;
    // Keeps the cursor's channels that still exist. If it held the old last channel, added
    // channels join it: going from one channel to two turns {0} into {0, 1}. Without a previous
    // node n is 0, so no channel counts as the last.
    for (int c : cursor_->Channels()) {
        if (c < m)
            channels.push_back(c);
        heldLast = heldLast || c == n - 1;
    }
    if (heldLast && m > n)
        for (int c = n; c < m; ++c)
            channels.push_back(c);
    if (!channels.empty()) {
        TrackableValue<CursorPosition>::Editor editor(cursor_);
        editor->SetChannels(channels);
    } else {
        // None of the cursor's channels survived, for example {1} after going from two channels to
        // one. CursorPositionChanged asserts a non-empty channel list, so the cursor restarts at 0
        // on all channels.
        std::vector<int> all;
        for (int c = 0; c < m; ++c)
            all.push_back(c);
        cursor_.Set(CursorPosition(0, all));
    }

    // A view of 1000 frames on a 1000-frame document counts as showing everything and is refitted
    // to the new length. A view of 200 frames on it (1000 > 241) keeps its zoom and only learns
    // the new frame count.
    if (static_cast<double>(visibleArea_->FrameCount()) <= visibleArea_->Length() + kWholeDocumentSlack) {
        visibleArea_.Set(VisibleArea(Range{0, frames}, frames));
    } else {
        TrackableValue<VisibleArea>::Editor editor(visibleArea_);
        editor->SetFrameCount(frames);
    }
    // The cursor may stand just behind the last frame but no further: at 1000 in a document cut to
    // 600 frames it moves to 600.
    if (cursor_->Position() >= frames) {
        TrackableValue<CursorPosition>::Editor editor(cursor_);
        editor->SetPosition(frames);
    }
    const Range visible = visibleArea_->Range();
    if (cursor_->Position() < visible.begin || cursor_->Position() >= visible.end)
        ScrollToCursor();
    if (effectInstalledHook_)
        effectInstalledHook_(previous, current, forward, true);
}

void EffectsEngine::InsertSoundFile(const std::string& path, bool replaceCurrent)
{
    ImportedFormat format(16);
    boost::shared_ptr<SoundInserterEffect> node = MakeFileNode(path, format);
    node->SetImportedFormat(format);
    // Markers must be on the node before AddEffect, because InstallCurrentEffect copies the
    // current node's markers into the document.
    node->SetMarkers(format.metadata.Markers());
    node->ClearRestored();
    AddEffect(node, replaceCurrent);
}

void EffectsEngine::CacheFilled(const SoundEffectPtr& node)
{
    CallGuile("update-progress", documentId_);
    if (node) {
        const std::string error = node->ProcessingError();
        // An error is reported once per node: further fills of the same failing node stay silent
        // until it fills without error or another node fails. The weak pointer avoids keeping a
        // discarded node alive just for this.
        const SoundEffectPtr last = lastErrorNode_.lock();
        if (error.empty()) {
            if (last && last == node)
                lastErrorNode_.reset();
        } else if (!last || last != node) {
            lastErrorNode_ = node;
            ReportError("Processing Error", error);
        }
    }

    const MCEnsemble updated = stack_.TakeUpdates();
    RefreshViewData();

    const double newF = static_cast<double>(viewData_.FrameCount());
    double len = visibleArea_->Length();
    double begin = visibleArea_->Begin();
    // The visible area still has the frame count from before this fill, while viewData_ was
    // refreshed above. Their difference is the growth.
    const double oldF = static_cast<double>(visibleArea_->FrameCount());
    const double rate = stack_.CurrentEffect()->FrameRate();
    const double span = RecordingVisible();
    bool followed = false;
    if (IsRecording()) {
        // The end of the inserted audio before this growth: 1000 old frames with 200 behind the
        // insertion put it at 800. The view follows the recording only if that point is in sight.
        const double head = oldF - static_cast<double>(recording_.FramesAfterInsertion());
        if (begin <= head && head <= begin + len) {
            followed = true;
            // With no span set, or a view still shorter than it, the view grows at its right edge:
            // 500 frames plus 100 new ones make 600.
            if (span == 0 || len < rate * span) {
                len += newF - oldF;
            } else {
                double delta = std::trunc(newF - oldF);
                const double d = std::trunc(head - begin);
                if (len * 0.5 > d)
                    delta = std::trunc(std::max(0.0, delta - len * 0.5 - d));
                // Shifting by the full growth keeps the recording point at the same place on
                // screen: with begin 0, point 600 and growth 50, begin becomes 50 and the point
                // 650.
                begin += delta;
            }
        }
    }
    // A view that showed the whole document goes on doing so, unless the document grew beyond the
    // length the scripts allow. At 44100 Hz and 10 seconds, a longer document shows its first
    // 441000 frames; 0 seconds sets no limit.
    if (!followed && len + kWholeDocumentSlack >= oldF) {
        begin = 0;
        len = newF;
        if (newF > oldF) {
            const double seconds = CallGuile<double>("seconds-to-show-on-open");
            if (seconds != 0 && rate * seconds < newF)
                len = rate * seconds;
        }
    }
    // Every block of a fill lands here; an area told again unchanged would
    // have its views laid out and drawn anew each time.
    const VisibleArea area(Range{static_cast<SampleTime>(std::trunc(begin)),
                                 static_cast<SampleTime>(std::trunc(begin + len))},
                           static_cast<SampleTime>(newF));
    if (!(area == *visibleArea_))
        visibleArea_.Set(area);

    SoundInserterEffect* target = recording_.Target();
    // Only a fill of the node being recorded into moves the cursor, to the end of what has been
    // inserted: position 800 with 150 inserted frames gives 950.
    if (node && target && node.get() == static_cast<SoundEffect*>(target)) {
        TrackableValue<CursorPosition>::Editor editor(cursor_);
        editor->SetPosition(std::min(recording_.InsertionPosition() + target->InsertedFrameCount(),
                                     static_cast<SampleTime>(newF)));
    }
    if (frameCountsHook_)
        frameCountsHook_(node, updated);
    // This path does not pass through InstallCurrentEffect, so the node's markers are compared
    // with the document's here as well.
    const SoundEffectPtr current = stack_.CurrentEffect();
    if (!current->GetMarkers().Equals(*markers_))
        markers_.Set(current->GetMarkers());
}

} // namespace PN
