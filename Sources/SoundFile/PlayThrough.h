#pragma once
// Play-through monitoring: the user hears the input while recording. The
// recorder's input callback writes each input block into a ring buffer, and a
// player plays a sample data whose reads take the next frames out of that ring,
// picking the monitored channels. Both ends run on audio callback threads;
// nothing on the way locks or allocates in the steady state, and the ring keeps
// at most two of the largest blocks queued, so the delay stays at about two
// blocks.
//
//   PN::PlayThrough monitor;                                          // owned by the recorder
//   PN::StartPlayThrough(monitor, inputChannels, {0, 1}, 48000, false);
//   monitor.AcceptInput(block, frames);                               // input callback
//
// The player and the audio hardware belong to the audio subsystem, which hands
// them in once at start-up through SetPlayThroughServices.
//
// StartPlayThrough and Release replace what AcceptInput uses: the recorder
// calls them while its input callback is not running.

#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace PN {

class FeederThread;
class RingBuffer;

// What play-through needs of the player (PN::SoundPlayer provides it).
class PlayThroughPlayer {
public:
    virtual ~PlayThroughPlayer();
    // Stops playback and replaces the data played.
    virtual void SetData(SoundDataPtr data) = 0;
    // When set, Play leaves the hardware's frame rate as it is.
    virtual void SetKeepDeviceRate(bool keep) = 0;
    // Plays the data over `ranges` from `start`; `feeder` is the read-ahead to
    // drive (play-through hands an inert one: nothing reads ahead).
    virtual bool Play(SampleTime start, const MCEnsemble& ranges, bool flag, std::shared_ptr<FeederThread> feeder) = 0;
};

struct PlayThroughServices {
    // A player without a loudness meter.
    std::function<std::unique_ptr<PlayThroughPlayer>()> makePlayer;
    // The buffer size in frames that the audio stream asks for when next opened.
    std::function<void(int frames)> setHardwareBufferSize;
    // The preferred buffer size in frames; when empty, the scripts'
    // "preferred-buffer-size" is asked. 0 or less means that there is none.
    std::function<long()> preferredBufferSize;
};

// Installed by the audio subsystem at start-up (and by tests).
void SetPlayThroughServices(PlayThroughServices services);

class PlayThroughData;

class PlayThrough {
public:
    PlayThrough();
    // Stops the player, then releases the data and the ring.
    ~PlayThrough();
    PlayThrough(const PlayThrough&) = delete;
    PlayThrough& operator=(const PlayThrough&) = delete;

    // Input callback: queues one input block (frames of the input channel count).
    // Raises the ring's limit to twice the largest block seen; input that does not
    // fit is dropped. Returns the frames queued (0 before StartPlayThrough).
    int AcceptInput(const float* frames, int count);

    // Names the ring and the play data to `regions` before recording starts.
    void MLock(PlatformMemoryRegions& regions);

    // Stops monitoring: the player is destroyed, then the data and the ring.
    void Release();

    // Twice the largest block seen on either side, in frames.
    int HighWater() const { return highWater_.load(); }
    RingBuffer* Ring() const { return ring_.get(); }
    bool IsRunning() const { return player_ != nullptr; }

private:
    friend bool StartPlayThrough(PlayThrough&, int, const std::vector<int>&, double, bool);

    std::atomic<int> highWater_{0};
    std::shared_ptr<RingBuffer> ring_;
    std::shared_ptr<PlayThroughData> playData_;
    std::unique_ptr<PlayThroughPlayer> player_;
};

// Starts monitoring `usedChannels` of an input of `inputChannelCount` channels
// (replacing any earlier monitoring of `self`); returns what the player's Play
// returns, false when no player can be made.
bool StartPlayThrough(PlayThrough& self, int inputChannelCount, const std::vector<int>& usedChannels,
                      double frameRate, bool keepDeviceRate);

// What the monitoring player plays: one channel per used channel, endless. Each
// read takes the next frames out of the ring, whatever position is asked for.
class PlayThroughData : public SoundData {
public:
    // `usedChannels[k]` is the input channel that output channel k plays; a
    // negative entry, or one that the input lacks, plays silence.
    PlayThroughData(double frameRate, int inputChannelCount, const std::vector<int>& usedChannels,
                    std::shared_ptr<RingBuffer> ring, std::atomic<int>* highWater);
    ~PlayThroughData() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    void DoMLock(PlatformMemoryRegions& regions) override;

private:
    const int inputChannelCount_;
    const std::vector<int> usedChannels_;
    bool flushed_ = false;
    std::shared_ptr<RingBuffer> ring_;
    std::atomic<int>* highWater_;
    SampleTime lastFirst_ = 0;
    std::vector<float> lastBlock_; // the last block delivered, output channels interleaved
    std::vector<float> scratch_;   // input frames taken from the ring
};

} // namespace PN
