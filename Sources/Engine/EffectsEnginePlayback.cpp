// Playing the selection, the cursor or a whole node, following the play head
// with the cursor and the view, feeding the meters and telling the scripts.

#include "Engine/EffectsEngine.h"

#include "AudioIO/Scrubber.h"
#include "AudioIO/SoundPlayer.h"
#include "EffectStack/EffectGraph.h"
#include "Effects/FeederSoundEffect.h"
#include "Engine/DocumentWindowHooks.h"
#include "SoundFile/FeederThread.h"
#include "SoundFile/LoudnessSettings.h"
#include "Utils/Clock.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/Preferences.h"

#include <cmath>
#include <typeinfo>

namespace PN {

namespace {

// Ranges are half-open, so a position equal to an end is outside. StartPlaying relies on this to
// recognise a cursor at the end of the document.
bool Inside(const Ensemble& ranges, SampleTime position)
{
    for (const Range& r : ranges.Ranges())
        if (r.begin <= position && position < r.end)
            return true;
    return false;
}

// Channels can differ in length; one beyond the cache's counts has length 0. The channel must not
// be negative, which the caller checks.
SampleTime ChannelFrameCount(const MCCache& cache, int channel)
{
    const std::vector<SampleTime> counts = MCCacheFrameCounts(cache);
    return channel < static_cast<int>(counts.size()) ? counts[size_t(channel)] : 0;
}

} // namespace

// Stops what was playing, settles the ranges and then the start, builds the data and only then
// starts the player and tells hook and scripts. An early return for lack of anything to play comes
// after the old playback has been stopped.
void EffectsEngine::StartPlaying(bool loop, const SoundEffectPtr& node, bool playDocument, bool useFeederThread)
{
    PN_LOG_VERBOSE << "EffectsEngine::StartPlaying, effect: " << (node ? typeid(*node).name() : "none")
                   << ", playDocument: " << (playDocument ? 1 : 0) << ", useFeederThread: " << (useFeederThread ? 1 : 0);
    if (!node)
        return;
    playingDocument_ = playDocument;
    autoScrollActive_ = false;
    // Remembers where the view began, so that PlayingPositionChanged can tell when something else
    // has scrolled it.
    autoScrollAnchor_ = static_cast<SampleTime>(visibleArea_->Begin());
    if (player_->IsPlaying()) {
        player_->Stop();
        NotifyPlayerStopped(false);
    }

    const MCCache cache = node->GetPreviewCache();
    MCEnsemble ranges(node->ChannelCount());
    SampleTime start = 0;
    if (playDocument) {
        ranges = *selection_;
        start = cursor_->Position();
        // The selection may have another channel count than the node being played, so it is
        // matched before being clipped to the node's length.
        if (ranges.ChannelCount() != node->ChannelCount())
            ranges.SetChannelCount(node->ChannelCount());
        ranges.IntersectRange(Range{0, MCCacheMaxFrameCount(cache)});
    }
    // Reached without a selection, with one wholly behind the audio, or when a node is played on
    // its own. Playback then covers the full length of the cursor's channels, or of all the node's
    // channels.
    if (ranges.Empty()) {
        std::vector<int> channels;
        if (playDocument)
            channels = cursor_->Channels();
        else
            for (int c = 0; c < node->ChannelCount(); ++c)
                channels.push_back(c);
        for (int c : channels) {
            // The cursor's channels belong to the document and may not exist in this node.
            if (c < 0 || c >= ranges.ChannelCount())
                continue;
            const SampleTime frames = ChannelFrameCount(cache, c);
            ranges.Channel(c).Clear();
            if (frames > 0)
                ranges.Channel(c).Add(Range{0, frames});
        }
    }
    if (ranges.Empty())
        return;

    // With 1000 frames, no selection and the cursor at 1000, playback starts over only if the
    // setting allows it. A loop or a selection skips this test.
    if (!loop && selection_->Empty() && !Inside(ranges.ToSingleChannel(), start) &&
        !GetSetting("play-from-beginning-when-at-end"))
        return;
    const Ensemble flat = ranges.ToSingleChannel();
    // A cursor inside the ranges is kept as the start, otherwise playback begins at their first
    // frame: for a selection of 200..500, a cursor at 300 starts at 300 and one at 900 starts at
    // 200.
    if (!Inside(flat, start))
        start = flat.Begin();

    if (playDocument && !player_->GetScrubber().IsScrubbing()) {
        {
            // The inner scope ends the edit before the visible area is compared with the new
            // position.
            TrackableValue<CursorPosition>::Editor editor(cursor_);
            editor->SetPosition(start);
        }
        const Range visible = visibleArea_->Range();
        if ((start < visible.begin || start >= visible.end) && GetSetting("auto-scroll-when-playing"))
            ScrollToCursor();
    }

    AlreadyBuilt built;
    FeederSoundEffect* feederNode = nullptr;
    if (useFeederThread) {
        // If the tree has several feeder nodes, the last one visited is used. It is built ahead of
        // the whole tree, and both builds share `built`.
        CollectEffectTree(node, [&feederNode](SoundEffectPtr n) {
            if (auto* f = dynamic_cast<FeederSoundEffect*>(n.get()))
                feederNode = f;
        });
        if (feederNode)
            feederNode->BuildPlayerSoundData(built);
    }
    SoundDataPtr data = node->BuildPlayerSoundData(built);
    playStartPosition_ = start;
    player_->SetData(data);

    // A null feeder makes the player read ahead on a thread of its own; an
    // inert one keeps it reading the data directly.
    std::shared_ptr<FeederThread> feeder;
    if (useFeederThread)
        feeder = feederNode && feederNode->FeederThreadSlot() ? feederNode->FeederThreadSlot()
                                                               : std::make_shared<FeederThread>();
    player_->Play(start, ranges, loop, feeder);

    if (playingStateHook_)
        playingStateHook_(true);
    // The scripts show a loop however it was started, and cannot ask the player.
    CallGuile("player-looping-changed", documentId_, loop);
    CallGuile("player-started", documentId_);
}

void EffectsEngine::StopPlaying()
{
    // Without this test an idle player would make the scripts hear of a stop that never happened.
    if (!player_->IsPlaying())
        return;
    player_->Stop();
    NotifyPlayerStopped(false);
}

void EffectsEngine::SetPlayerLoops(bool loops)
{
    // Compared before the player takes the new value. The scripts are told only during playback,
    // as StartPlaying reports the loop state at each start.
    const bool changed = player_->Loops() != loops;
    player_->SetLoops(loops);
    if (changed && player_->IsPlaying())
        CallGuile("player-looping-changed", documentId_, loops);
}

void EffectsEngine::NotifyPlayerStopped(bool reachedEnd)
{
    // Sent outside the rate limit of PlayingPositionChanged, which may have held back the latest
    // position. PlayingPositionChanged passes true for `reachedEnd`; explicit stops pass false.
    CallGuile("cursor-position-changed", documentId_, static_cast<int64_t>(cursor_->Position()));
    CallGuile("player-stopped", documentId_, reachedEnd);
    if (transportStoppedHook_)
        transportStoppedHook_();
    if (playingStateHook_)
        playingStateHook_(false);
}

// Runs on the player's position reports, including the one that finds it stopped. Playback of a
// node on its own ends after the stop notice; meters, cursor and view follow only document
// playback.
void EffectsEngine::PlayingPositionChanged()
{
    const bool playing = player_->IsPlaying();
    if (!playing)
        NotifyPlayerStopped(true);
    // Read before the cursor moves, because the scroll decision and the smooth step both need the
    // distance travelled.
    const SampleTime oldCursor = cursor_->Position();
    const SampleTime playPosition = player_->PlayingPosition();
    if (!playingDocument_)
        return;

    if (meterValuesHook_) {
        LoudnessMeter& meter = player_->Meter();
        const LoudnessMode mode = *TheLoudnessMode();
        std::vector<float> peaks, powers;
        for (int c = 0; c < meter.ChannelCount(); ++c) {
            peaks.push_back(meter.TakePeak(c));
            powers.push_back(meter.WindowPower(c, mode));
        }
        meterValuesHook_(peaks, powers, mode);
    }

    const Range visible = visibleArea_->Range();
    const bool oldOutside = oldCursor < visible.begin || oldCursor >= visible.end;
    const bool playOutside = playPosition < visible.begin || playPosition >= visible.end;

    if (playing || !GetSetting("move-cursor-back-after-playing"))
        cursorSetter_.SetPosition(playPosition, false);

    bool scroll = false;
    // Following stops when cursor and play position are both out of sight, or during a drag. It
    // starts when playback crosses out of the view, as from 990 to 1010 in a view of 0..1000. It
    // also ends when the view no longer begins at the anchor, which means something else scrolled
    // it.
    if ((oldOutside && playOutside) || IsMouseTracking()) {
        autoScrollActive_ = false;
    } else if (!oldOutside && playOutside && GetSetting("auto-scroll-when-playing")) {
        autoScrollActive_ = true;
        scroll = true;
    } else if (static_cast<SampleTime>(visibleArea_->Begin()) != autoScrollAnchor_) {
        autoScrollActive_ = false;
    } else if (autoScrollActive_) {
        if (GetSetting("auto-scroll-when-playing"))
            scroll = true;
        else
            autoScrollActive_ = false;
    }

    if (scroll && player_->IsPlaying()) {
        if (!GetSetting("smooth-scroll")) {
            ScrollToCursor();
            // The anchor moves along with this scroll; otherwise the next report would take it for
            // a foreign one and stop following.
            autoScrollAnchor_ = static_cast<SampleTime>(visibleArea_->Begin());
        } else {
            const SampleTime len = visible.end - visible.begin;
            SampleTime newBegin = playPosition - len / 2;
            const SampleTime delta = playPosition - oldCursor;
            if (delta > 0) {
                const double rate = stack_.CurrentEffect()->FrameRate();
                // Aims to centre the play position but limits the step to the distance played plus
                // a share that would cover half a view in five seconds. At rate 1000, with a view
                // of 10000 frames from 0 and a delta of 100, the limit is 0 + 100 + 5000 / 5 * 0.1
                // = 200. A backward move, as in a loop, has no limit and centres at once.
                newBegin = std::min(newBegin, visible.begin + delta +
                                                  static_cast<SampleTime>((len / 2) / 5.0 * (double(delta) / rate)));
            }
            VisibleArea area = *visibleArea_;
            area.SetRange(Range{newBegin, newBegin + len});
            autoScrollAnchor_ = newBegin;
            visibleArea_.Set(area);
        }
    }

    const double now = NowSeconds();
    // Scripts hear of the position at most about 30 times a second; the windows below are told on
    // each report.
    if (now - lastCursorNotification_ > 1.0 / 30.0) {
        lastCursorNotification_ = now;
        CallGuile("cursor-position-changed", documentId_, static_cast<int64_t>(cursor_->Position()));
    }
    TextScriptCursorChanged(documentId_, *cursor_);
    VideoCursorChanged(documentId_, *cursor_);
}

void EffectsEngine::ScrollToCursor()
{
    const Range visible = visibleArea_->Range();
    const SampleTime len = visible.end - visible.begin;
    const SampleTime cursor = cursor_->Position();
    // During playback the cursor goes to the left edge, leaving the view for what comes next;
    // otherwise it is centred. For a view of 1000 frames and a cursor at 5000 that gives
    // 5000..6000 or 4500..5500.
    const SampleTime begin = player_->IsPlaying() ? cursor : cursor - len / 2;
    VisibleArea area = *visibleArea_;
    area.SetRange(Range{begin, begin + len});
    if (!(area == *visibleArea_))
        visibleArea_.Set(area);
}

} // namespace PN
