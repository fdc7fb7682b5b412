#pragma once
// The combine node behind every structural edit: each output channel is a
// list of pieces, each a run of frames copied from one channel of one of the
// dependencies to a place in the output; what no piece covers is silence.
// Nothing is computed in the background: samples are read through a
// SoundCombiner and the overview is assembled from the dependencies' trees.
// Saved as "combine".

#include "EffectStack/SoundEffect.h"

#include <vector>

namespace PN {

// Source frames [depPos, depPos + duration) of channel depChan of dependency
// depNum, placed at output frames [destPos, destPos + duration).
struct Combination {
    int depNum = 0;
    int depChan = 0;
    SampleTime depPos = 0;
    SampleTime destPos = 0;
    SampleTime duration = 0;
    friend bool operator==(const Combination&, const Combination&) = default;
};

using Combinations = std::vector<std::vector<Combination>>;

// Sample data of pieces of other sample data; a combiner always delivers every
// frame asked for (zeros in gaps and where a source is shorter than its piece).
class SoundCombiner : public SoundData {
public:
    // Pieces that name a source, channel or range that does not exist are
    // refused (std::invalid_argument).
    SoundCombiner(std::vector<SoundDataPtr> sources, Combinations pieces, const std::vector<SampleTime>& frameCounts,
                  int channelCount);
    ~SoundCombiner() override;

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    std::vector<SoundDataPtr> sources_;
    Combinations pieces_;
};

class CombineEffect : public SoundEffect {
public:
    // Pieces of duration 0 are dropped and each channel's pieces sorted by
    // destPos. Pieces that name a dependency or channel that does not exist,
    // start before 0, overlap, or reach beyond their channel's frame count, and
    // more piece lists than channels, are refused (std::invalid_argument).
    CombineEffect(const std::vector<SoundEffectPtr>& deps, const Combinations& combinations,
                  std::vector<SampleTime> frameCounts, int channelCount);
    // Silence of the given lengths, without dependencies.
    CombineEffect(std::vector<SampleTime> frameCounts, int channelCount, double frameRate);
    // Refuses (std::runtime_error) what the constructor from pieces refuses.
    CombineEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~CombineEffect() override;

    const Combinations& GetCombinations() const { return combinations_; }
    const std::vector<SampleTime>& FrameCounts() const { return frameCounts_; }
    int CombinationCount() const;

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoTransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const override;
    std::vector<Marker> DoComputeMarkers() const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    Combinations combinations_;
    std::vector<SampleTime> frameCounts_;
};

// The number of pieces of a combine node, 0 for any other node.
int CombinationCount(const SoundEffectPtr& node);

} // namespace PN
