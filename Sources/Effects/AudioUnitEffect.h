#pragma once
// The plug-in node: a VST2 or VST3 plug-in run over the whole of the
// dependency's audio. Like every computed node it fills its cache file in the
// background; until then the player hears it rendered live through a plug-in
// instance of its own, so playback never waits for processing.
//
// Instances come from the instance the user configured (borrowed once, or
// cloned) or from the instance pool, which rebuilds one from the node's recipe.
// A restored node holds no configured instance and renders through the pool
// only. The node shifts nothing: compensating a plug-in's delay is the
// instance's own job.

#include "EffectStack/CachedSoundEffect.h"
#include "PluginInterface/PluginInstancePool.h"
#include "SoundFile/SoundData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace PN {

class AudioUnitData;
using AudioUnitDataPtr = std::shared_ptr<AudioUnitData>;

class AudioUnitEffect : public CachedSoundEffect {
public:
    // Both pointers must be non-null. liveUnit: render with the instance's
    // current state and keep it for the node's life; useSourceUnit: keep and
    // use it even for a recipe that asks for out-of-process loading;
    // handOverUnit: the first sample data takes the instance itself.
    AudioUnitEffect(const SoundEffectPtr& dependency, const PluginInterfacePtr& unit, bool liveUnit,
                    bool useSourceUnit, bool handOverUnit);
    AudioUnitEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

    // A new sample data rendering the dependency's data (player or processing).
    AudioUnitDataPtr MakeAudioUnitData(AlreadyBuilt& built, bool forPlayer) const;

    const PluginRecipe& Recipe() const { return recipe_; }
    // Input frames the plug-in consumes per output frame.
    double UnitRate() const { return unitRate_; }
    // Whether the node still holds the configured instance.
    bool HoldsSourceUnit() const;

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    void DoProcessingStopped() override;

private:
    bool liveUnit_ = false;
    bool useSourceUnit_ = false;
    bool handOverUnit_ = false;
    // Player and processing data may be built on different threads at once:
    // the configured instance is lent at most once, and dropped under the same guard.
    mutable std::mutex unitMutex_;
    mutable bool unitHandedOut_ = false;
    mutable PluginInterfacePtr sourceUnit_;
    PluginRecipe recipe_;
    double unitRate_ = 1.0;
    std::vector<SampleTime> depFrames_; // the dependency's overview lengths
};

// The sample data that renders: it owns one plug-in instance (the render
// unit), feeds it the source's frames on demand and hands out what it
// produces. One reader at a time.
class AudioUnitData : public SoundData, public std::enable_shared_from_this<AudioUnitData> {
public:
    // One read renders at most this many frames.
    static constexpr SampleTime kMaxRenderFrames = 81920;

    AudioUnitData(SoundDataPtr source, bool liveUnit, bool borrow, bool useSourceUnit,
                  const PluginInterfacePtr& sourceUnit, const PluginRecipe& recipe, double unitRate, bool forPlayer);

    // Player data installs its render unit now; processing data on its first read.
    void Prepare();
    // Each returns whether a render unit is now installed.
    bool CreateRenderUnit();
    bool InstallRenderUnit(PluginInterfacePtr unit);
    // The pool's completion callback.
    void OnRenderUnit(PluginInterfacePtr unit);

    bool Ready() const { return ready_.load(); }
    const PluginInterfacePtr& RenderUnit() const { return renderUnit_; }

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;

private:
    // The plug-in's input callback; `context` is the data.
    static std::int64_t ReadInputCallback(int count, float* buffer, void* context);
    std::int64_t ReadInput(int count, float* buffer);

    SoundDataPtr source_;
    SampleTime readPosition_ = 0;
    SampleTime lastFirst_ = -1;
    SampleTime lastCount_ = 0;
    std::vector<float> buffer_;
    bool liveUnit_;
    bool borrow_;
    bool useSourceUnit_;
    PluginInterfacePtr sourceUnit_;
    PluginRecipe recipe_;
    PluginInterfacePtr renderUnit_;
    bool forPlayer_;
    SampleTime totalFrames_;
    std::atomic<bool> ready_{false};
};

} // namespace PN
