#pragma once
// The node that puts outside sound into a document: the frames of a sample
// data or of a stream, inserted at a position into chosen channels of a
// dependency (or laid over its frames there, in replace mode); without a
// dependency, a node made of that sound alone. The sound is copied into the
// node's cache file in the background; until then playback may read it
// directly. A data-form node made without a cache file (a file read where it
// lies) reads its data for its whole life and copies it into a cache file
// only when it is saved. Saved as "insert".
//
// Channel map: one entry per output channel, naming the channel of the
// inserted sound that goes there, or -1 for a channel that receives nothing
// and stays its dependency's, unshifted. The cache stores each used channel
// of the inserted sound once, in ascending order.

#include "EffectStack/CachedSoundEffect.h"

#include <atomic>
#include <memory>
#include <vector>

namespace PN {

class SoundInserterEffect : public CachedSoundEffect {
public:
    // The data form. Every channel of `data` must have the same frame count;
    // without a dependency the sound starts at 0 and the map has one entry
    // per channel of `data` (empty: the identity). A dependency must have
    // the data's channel count and frame rate, `insertPos` within every
    // channel that receives sound, and a map that uses every channel of the
    // data. What does not fit is refused (std::invalid_argument).
    SoundInserterEffect(SoundDataPtr data, SampleTime insertPos, const std::vector<int>& channels,
                        const SoundEffectPtr& dependency, bool needsCacheFile, bool replace, SampleTime headTrim,
                        bool fade);
    // The source form: `announcedFrames` (0: unknown) is what the source is
    // expected to deliver, so that a recording still being written plays to
    // its expected end. The map has the dependency's channel count (the
    // source's without one).
    SoundInserterEffect(SoundSourcePtr source, SampleTime insertPos, const std::vector<int>& channels,
                        const SoundEffectPtr& dependency, SampleTime announcedFrames, bool replace,
                        SampleTime headTrim, bool fade);
    // Restores a saved node, which reads its cache file only; a saved map
    // that does not fit the node, or cached channels that are not the map's
    // used channels, are refused (std::runtime_error).
    SoundInserterEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~SoundInserterEffect() override;

    // Frames of inserted sound after the head trim; follows the progress of processing.
    SampleTime InsertedFrameCount() const { return insertedFrames_.load(); }
    // Playback reads the cache file from now on, never the inserted sound.
    void ClearRestored() { directPlay_ = false; }
    // The index in the cache of a channel of the inserted sound; a channel
    // the cache does not hold is a logic error (std::logic_error).
    int CachedChannel(int sourceChannel) const;

    SampleTime InsertPos() const { return insertPos_; }
    const std::vector<int>& Channels() const { return channels_; }
    const std::vector<int>& CachedChannels() const { return cachedChannels_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    MCEnsemble DoPendingEnsemble(PendingMemo& memo) const override;
    void DoSerialize(Serial::MyValue value) const override;
    MCEnsemble DoMakeUpdatedEnsemble(Range range) override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    SoundSourcePtr DoMakeCachedSource(AlreadyBuilt& built) const override;
    void DoProcessingStopped() override;
    // Until its cache file is complete the node reads the inserted sound
    // itself. A decoder serves one reader at a time: a node that keeps a
    // cache file reads it so only while its processing was never started.
    bool DoReadsAsProcessed() const override;

private:
    // Whether output channel c receives inserted sound.
    bool Receives(int channel) const;
    // Whether the map is the identity over a sound of exactly its channels.
    bool IdentityOver(int soundChannels) const;

    std::atomic<bool> directPlay_{true};
    SampleTime announcedFrames_ = 0;
    SampleTime insertPos_ = 0;
    std::atomic<SampleTime> insertedFrames_{0};
    std::atomic<std::shared_ptr<SoundData>> data_;
    std::atomic<std::shared_ptr<SoundSource>> source_;
    std::vector<int> channels_;
    std::vector<int> cachedChannels_;
    bool replace_ = false;
    SampleTime headTrim_ = 0;
    bool fade_ = false;
};

} // namespace PN
