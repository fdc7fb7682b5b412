// The operations that the scripts and the document window call on a document:
// most forward to the core; the observable values keep rules of their own.

#include "AudioIO/SoundPlayer.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/WaveViewEngineImpl.h"
#include "PreviewCache/CacheNode.h"

#include <algorithm>

namespace PN {

// Passes playing, recording and editing calls to the base engine, the player and the effect stack,
// and guards the document's observable values. The getters of the visible area, selection and
// cursor return copies, so a change must come back through a setter, which fits the selection's
// channel count or the cursor's position to the document.
void WaveViewEngine::StartPlaying(bool loop)
{
    PN::EffectsEngine::StartPlaying(loop, Stack().CurrentEffect(), true, true);
}

void WaveViewEngine::SetPlayerGain(double gain)
{
    Player().SetGain(gain);
}

void WaveViewEngine::SetPlayerSpeedup(double speedup)
{
    Player().SetSpeedup(speedup);
}

void WaveViewEngine::SetPlayerPreservePitch(bool preserve)
{
    Player().SetPreservePitch(preserve);
}

SampleTime WaveViewEngine::PlayerStartPosition() const
{
    return PlayStartPosition();
}

void WaveViewEngine::StopRecordingAndPlaying()
{
    StopRecording();
    StopPlaying();
}

PN::EffectStack* WaveViewEngine::GetEffectStack()
{
    return &Stack();
}

void WaveViewEngine::InsertSoundFile(const std::string& path)
{
    PN::EffectsEngine::InsertSoundFile(path, false);
}

void WaveViewEngine::SetProcessingHighPriority()
{
    Stack().SetHighPriority();
}

void WaveViewEngine::CopyStateFrom(const WaveViewEngine& other)
{
    auto& source = const_cast<WaveViewEngine&>(other);
    // Taken before the history is copied, because InstallCurrentEffect needs both the old effect
    // and the new one.
    const PN::SoundEffectPtr previous = Stack().CurrentEffect();
    Stack().CopyHistoryFrom(source.Stack());
    InstallCurrentEffect(previous, Stack().CurrentEffect(), true);

    SetVisibleArea(*source.VisibleAreaValue());
    // Set directly, not through SetSelection and SetCursorPosition, so the source's values arrive
    // without being fitted again.
    Selection().Set(*source.Selection());
    Cursor().Set(*source.Cursor());

    impl_->movieSourceNode = other.impl_->movieSourceNode;
    impl_->movieSourceFrameRate = other.impl_->movieSourceFrameRate;
    impl_->linkedMovie = other.impl_->linkedMovie;
    impl_->transcodeVideo = other.impl_->transcodeVideo;
}

VisibleArea WaveViewEngine::GetVisibleArea() const
{
    return *impl_->visibleArea;
}

void WaveViewEngine::SetVisibleArea(const VisibleArea& area)
{
    impl_->visibleArea.Set(area);
}

PN::MCEnsemble WaveViewEngine::GetSelection() const
{
    return *impl_->selection;
}

void WaveViewEngine::SetSelection(const PN::MCEnsemble& selection)
{
    PN::MCEnsemble copy = selection;
    // The selection already held decides the channel count: a one-channel selection given to a
    // document with two gets a count of two.
    copy.SetChannelCount(impl_->selection->ChannelCount());
    impl_->selection.Set(copy);
}

PN::CursorPosition WaveViewEngine::GetCursorPosition() const
{
    return *impl_->cursor;
}

void WaveViewEngine::SetCursorPosition(const PN::CursorPosition& cursor)
{
    // The position just after the last frame is allowed: in a document of 1000 frames, 1200
    // becomes 1000. A negative count is taken as 0 to keep the clamp's bounds in order.
    const SampleTime end = PN::MCCacheMaxFrameCount(impl_->stack->PreviewCache());
    const PN::CursorPosition limited(std::clamp<SampleTime>(cursor.Position(), 0, std::max<SampleTime>(end, 0)),
                                     cursor.Channels());
    // An unchanged cursor is not set again.
    if (limited != *impl_->cursor)
        impl_->cursor.Set(limited);
}

PN::CursorPosition WaveViewEngine::InsertPosition() const
{
    PN::CursorPosition position = *impl_->cursor;
    // During playback the insertion point is where playing started, on the cursor's channels. Only
    // the copy changes.
    if (IsPlaying())
        position.SetPosition(PlayStartPosition());
    return position;
}

double WaveViewEngine::VerticalZoom() const
{
    return *impl_->verticalZoom;
}

void WaveViewEngine::SetVerticalZoom(double zoom, bool manual)
{
    impl_->manualVerticalZoom.Set(manual);
    // The manual flag is recorded in every case, but a zoom that is not manual is ignored while
    // automatic zoom is on. The command wheel passes false, so it falls under this rule.
    if (manual || !impl_->autoVerticalZoom.Get())
        impl_->verticalZoom.Set(zoom);
}

void WaveViewEngine::DynamicZoom(SampleTime centre, bool in)
{
    if (in)
        impl_->tempZoomer.ZoomIn(double(centre));
    else
        impl_->tempZoomer.ZoomOut(double(centre));
}

void WaveViewEngine::SetRulerScaleKind(bool samples)
{
    impl_->mainRuler.SetScaleKind(samples ? 1 : 0);
}

PrefsEngine& WaveViewEngine::DisplayPreferences()
{
    return Preferences::Instance();
}

} // namespace PN
