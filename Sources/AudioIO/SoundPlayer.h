#pragma once
// Plays a sample data through the process's output streamer: a multi-channel
// selection played back to back as one timeline (the union of its channels'
// ranges), looping, varispeed through a pitch and speed engine (rendered
// ahead on a worker thread, so that a busy machine delays the sound rather
// than skipping part of it, and crossfaded at a change of speed), scrubbing, a
// level meter of what plays, and a position report to the main thread about 60
// times per second of played audio.
//
//   PN::SoundPlayer player(true);
//   player.SetData(data);
//   player.SetPositionCallback([&] { ShowCursor(player.PlayingPosition()); });
//   player.Play(start, selection, false, nullptr);   // nullptr: the player reads ahead itself
//
// Every call is for the main thread. Positions given and reported are positions
// of the data; a position between two selected ranges plays from the next one.
// The position callback runs on the main thread; each run disarms the report and
// PlayingPosition re-arms it, so at most one report is outstanding. A stop at
// the end, or by an error, calls it once more after IsPlaying turned false.

#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/scoped_ptr.hpp>

namespace PN {

class FeederThread;
class LoudnessMeter;
class Scrubber;

class SoundPlayer {
public:
    // `meter`: keep a level meter of what plays (document players do).
    explicit SoundPlayer(bool meter);
    // Stops without notification.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Stops without notification, then replaces the data.
    void SetData(SoundDataPtr data);
    SoundDataPtr Data() const;

    // Plays `ranges` of the data from `start`. With a null `feeder` the player
    // reads through a read-ahead of its own; a given feeder (an edit node's, or
    // an inert one when no read-ahead is wanted) is driven instead and the data
    // read directly. Empty ranges stop and play nothing. Throws what opening the
    // output throws; the player is then stopped.
    void Play(SampleTime start, const MCEnsemble& ranges, bool loops, const std::shared_ptr<FeederThread>& feeder);
    // Stops without notification; nothing happens when not playing.
    void Stop();
    bool IsPlaying() const;

    void SetLoops(bool loops);
    bool Loops() const;
    // The next slice plays these ranges, at the same position of the data when
    // that is still selected.
    void SetRanges(const MCEnsemble& ranges);
    MCEnsemble Ranges() const;
    // The next slice plays from this position of the data.
    void JumpTo(SampleTime position);

    // The current playback's gain; every Play starts at 1.0.
    void SetGain(double gain);
    // Ignored unless a pitch and speed engine is registered. 1.0 reads directly.
    // From one other speed to another the change is heard once what was
    // rendered ahead has played (a third of a second).
    void SetSpeedup(double speed);
    void SetPreservePitch(bool preserve);
    // Leave the device's rate as it is instead of asking for the data's.
    void SetKeepDeviceRate(bool keep);

    void SetPositionCallback(boost::function<void()> callback);
    void SetErrorCallback(boost::function<void(const std::string&)> callback);

    // Re-arms the position report. While playing (or after an error stop) the
    // position of the data last played; after a normal end or stop the end of
    // the selection.
    SampleTime PlayingPosition();

    Scrubber& GetScrubber();
    // The player's meter; a player without one answers with an idle meter.
    LoudnessMeter& Meter();

    class Impl;

private:
    boost::scoped_ptr<Impl> pimpl_;
};

// The scripts' "set-match-sample-rate": Play always asks for the data's rate,
// so this does nothing.
void SetMatchSampleRate(bool match);

} // namespace PN
