#pragma once
// The normalisation node: after a scan of its dependency (MaxFinder), every
// channel of every section is multiplied by the gain that brings its sample
// peak, RMS, integrated loudness or true peak to a target level, within
// optional limits, and/or has its DC offset removed. The samples are rendered
// once into a cache file. Saved with the identifier "normalize".

#include "EffectStack/CachedSoundEffect.h"
#include "Effects/MaxFinder.h"
#include "Effects/SoundAmplifier.h"

#include <memory>
#include <vector>

namespace PN {

class NormalizeEffect : public CachedSoundEffect {
public:
    enum What : unsigned { Normalize = 1, RemoveDC = 2 };
    enum Kind : int { SamplePeak = 0, RMS = 1, Loudness = 2, TruePeak = 3 };

    // level is linear (a target of L LUFS is 10^(L/20)); the limits in dB.
    NormalizeEffect(const SoundEffectPtr& dependency, unsigned what, double level, int kind, bool hasMaxGain,
                    double maxGain, bool hasMaxAtt, double maxAtt, bool hasMaxPeak, double maxPeak, bool useTruePeak,
                    bool independentChannels, bool independentSections);
    NormalizeEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~NormalizeEffect() override;

    // Applies a scan's result; main thread.
    void FoundMax(const MaxFinderResult& result);

    // The gain and offset of a channel in a section.
    double Gain(int section, int channel) const;
    float Offset(int section, int channel) const;
    bool HasFoundMax() const { return foundMax_; }

protected:
    void DoStartProcessing(const Observer& observer) override;
    void DoStopProcessing() override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    // Once its gains are known, what the node reads is its dependency times
    // them, computed as cheaply on the spot as into the cache file.
    bool DoReadsAsProcessed() const override { return foundMax_ && !FillingHasFailed(); }
    // Runs the scan here, unless the processor has one under way.
    bool DoPrepareToReadAsProcessed() override;

private:
    // The gains and offsets of a scan's result.
    void ApplyMax(const MaxFinderResult& result);
    // The scan of the dependency this node's kind and limits ask for.
    std::unique_ptr<MaxFinder> MakeMaxFinder(boost::function<void(const MaxFinderResult&)> callback) const;
    void ComputeSections();
    size_t EntryCount() const;

    Observer observer_;
    bool normalize_ = false;
    bool removeDC_ = false;
    bool foundMax_ = false;
    int kind_ = 0;
    std::shared_ptr<std::vector<float>> offsets_;
    SharedGains gains_;
    std::vector<SampleTime> sectionDelimiters_;
    bool hasMaxGain_ = false;
    double maxGain_ = 0;
    bool hasMaxAtt_ = false;
    double maxAtt_ = 0;
    bool hasMaxPeak_ = false;
    double maxPeak_ = 0;
    bool useTruePeak_ = false;
    bool independentChannels_ = false;
    bool independentSections_ = false;
    std::unique_ptr<MaxFinder> maxFinder_;
};

} // namespace PN
