/*
 * Wires one document's values, player and edit stack together and turns their changes into script
 * calls and window notifications. The constructor gives cursor and selection their first values
 * without running the engine's own handlers; after that, each change of cursor, selection or
 * markers runs the matching handler here, which may also redirect a running player. Code that
 * moves the cursor on the player's behalf goes through CursorSetter, which can silence the
 * engine's handler. Errors are posted through the delayed call, which the destructor cancels.
 */
#include "Engine/EffectsEngine.h"

#include "AudioIO/SoundPlayer.h"
#include "AudioIO/SoundRecorderSource.h"
#include "Engine/DocumentWindowHooks.h"
#include "Engine/RealTimeSpeech.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Preferences.h"

#include <boost/signals2/shared_connection_block.hpp>

namespace PN {

void EffectsEngine::CursorSetter::Set(const CursorPosition& cursor, bool notifySelf)
{
    if (notifySelf) {
        cursor_.Set(cursor);
        return;
    }
    // The block lasts until the function returns, so the engine's handler stays out of this change
    // while other observers still hear it.
    boost::signals2::shared_connection_block block(self_);
    cursor_.Set(cursor);
}

void EffectsEngine::CursorSetter::SetPosition(SampleTime position, bool notifySelf)
{
    if (notifySelf) {
        TrackableValue<CursorPosition>::Editor editor(cursor_);
        editor->SetPosition(position);
        return;
    }
    // Declared before the editor, so the editor is destroyed first, while the engine's handler is
    // still blocked. Swapping the two would lift the block before the editor has finished.
    boost::signals2::shared_connection_block block(self_);
    TrackableValue<CursorPosition>::Editor editor(cursor_);
    editor->SetPosition(position);
}

EffectsEngine::EffectsEngine(int documentId)
    : documentId_(documentId), cursorSetter_(cursor_),
      viewData_(stack_.PreviewCache(), stack_.CurrentSoundData(), MCCacheMaxFrameCount(stack_.PreviewCache())),
      player_(std::make_unique<SoundPlayer>(true)), alive_(new bool(true)),
      delayedCall_(std::make_shared<DelayedCallerProxy>())
{
    // Connected before the first cursor is set, since CursorSetter needs the connection in order
    // to block it.
    cursorSetter_.Connect(cursor_.Observe([this](const CursorPosition& c) { CursorPositionChanged(c); }));
    viewData_.SetChannelCount(stack_.CurrentEffect()->ChannelCount());

    stack_.SetUpdateCallback([this](const SoundEffectPtr& node) { CacheFilled(node); });
    // The player outlives nothing of the engine's, but its reports are queued:
    // the alive flag keeps a late one from reaching a destroyed engine.
    boost::shared_ptr<bool> alive = alive_;
    player_->SetPositionCallback([this, alive] {
        if (*alive)
            PlayingPositionChanged();
    });
    player_->SetErrorCallback([this, alive](const std::string& message) {
        if (*alive)
            ReportError("Playback Error", message);
    });

    const SoundEffectPtr current = stack_.CurrentEffect();
    PN_ASSERT(current);
    const int n = current ? current->ChannelCount() : 2;
    std::vector<int> channels;
    for (int c = 0; c < n; ++c)
        channels.push_back(c);
    cursorSetter_.Set(CursorPosition(0, channels), false);
    selection_.Set(MCEnsemble(n));

    // Attached after the first selection is set, so that setting it does not reach
    // SelectionChanged during construction.
    selection_.Observe([this](const MCEnsemble& s) { SelectionChanged(s); });
    markers_.Observe([this](const Markers& m) { MarkersChanged(m); });
}

EffectsEngine::~EffectsEngine()
{
    CloseVideoWindow(documentId_);
    *alive_ = false;
    // A recording node's filler may still hold the handle: cancel, not just drop.
    delayedCall_->Cancel();
    delayedCall_.reset();
    // Both callbacks are cleared before the player goes, so its teardown cannot call into a
    // half-destroyed engine.
    player_->SetPositionCallback({});
    player_->SetErrorCallback({});
    player_.reset();
}

bool EffectsEngine::IsMouseTracking() const { return mouseTrackingHook_ && mouseTrackingHook_(); }

bool EffectsEngine::IsPlaying() const { return player_->IsPlaying(); }

bool EffectsEngine::CanRecord() const { return !stack_.IsProcessorBusy(); }

void EffectsEngine::ReportError(const std::string& title, const std::string& message)
{
    // The lambda holds a plain `this`; it stays valid because the destructor cancels the delayed
    // call.
    delayedCall_->Call([this, title, message] { ReportErrorImpl(title, message); });
}

void EffectsEngine::ReportErrorImpl(const std::string& title, const std::string& message)
{
    if (errorReportHook_) {
        errorReportHook_(title, message);
        return;
    }
    CallGuile("report-error", documentId_, title, message);
}

void EffectsEngine::CursorPositionChanged(const CursorPosition& cursor)
{
    PN_ASSERT(!cursor.Channels().empty());
    CallGuile("cursor-position-changed", documentId_, static_cast<int64_t>(cursor.Position()));
    const bool tracking = IsMouseTracking();
    // A cursor set during playback, outside a mouse drag, is a request to play from there. With a
    // selection present and the preference on, the player keeps its place, but the start position
    // is still recorded.
    if (player_->IsPlaying() && !tracking) {
        playStartPosition_ = cursor.Position();
        if (selection_->Empty() || !GetPref<bool>(GuileSymbol("preserve-playhead-on-selection-change")))
            player_->JumpTo(cursor.Position());
    }
    if (!tracking && !IsRecording())
        TextScriptCursorChanged(documentId_, cursor);
    VideoCursorChanged(documentId_, cursor);
}

void EffectsEngine::SelectionChanged(const MCEnsemble& selection)
{
    const bool tracking = IsMouseTracking();
    if (player_->IsPlaying()) {
        MCEnsemble ranges = selection;
        if (selection.Empty()) {
            const int channels = stack_.CurrentEffect()->ChannelCount();
            const SampleTime frames = MCCacheMaxFrameCount(stack_.PreviewCache());
            ranges = MCEnsemble(channels);
            if (frames > 0)
                ranges = MCEnsemble(channels, Ensemble::FromRanges({Range{0, frames}}));
        }
        // Counts the separate pieces that differ between what plays and what is wanted. During a
        // drag the player follows only a change of at most one piece: going from 100..200 to
        // 100..250 leaves 200..250 and is applied, while going to 150..250 leaves 100..150 and
        // 200..250 and waits. Without a drag the new ranges are applied in any case.
        Ensemble changed = player_->Ranges().ToSingleChannel();
        changed.SymetricalDifference(ranges.ToSingleChannel());
        const int changedCount = changed.RangeCount();
        if (!tracking || (!ranges.Empty() && changedCount < 2))
            player_->SetRanges(ranges);
    }
    CallGuile("selection-changed", documentId_, tracking);
    if (!selection.Empty()) {
        TextScriptSelectionChanged(documentId_, selection);
    } else {
        TextScriptCursorChanged(documentId_, *cursor_);
        VideoCursorChanged(documentId_, *cursor_);
    }
}

void EffectsEngine::MarkersChanged(const Markers&) { TextScriptMarkersChanged(documentId_); }

} // namespace PN
