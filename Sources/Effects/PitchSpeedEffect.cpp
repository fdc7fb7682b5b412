/*
 * Presents a time-stretch engine as sample data and as a cached node. Until the node is processed,
 * ordinary reads and the background rendering both go through PitchSpeedData, which pulls the
 * dependency through a reader into an engine of its own; afterwards reads come from the cache
 * file. The node and its sample data share one settings object, so a change reaches data already
 * handed out. The unit rate is fixed at construction and alone governs length and positions,
 * whatever the settings become later.
 */
#include "Effects/PitchSpeedEffect.h"
#include "Effects/StretchedTimeline.h"

#include "PreviewCache/CacheNode.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace PN {

namespace {

// Per channel [0, trunc(F × time)) of the dependency's F frames.
MCEnsemble ComputeArea(const std::vector<SampleTime>& frames, double time)
{
    const bool usable = std::isfinite(time) && time > 0;
    PN_ASSERT(std::isfinite(time) && time > 0).Value("time", time);
    MCEnsemble area(int(frames.size()));
    if (!usable)
        return area; // no frame count can come of it
    for (size_t c = 0; c < frames.size(); ++c) {
        // Divides by 1 / time, as PitchSpeedData divides by the unit rate, so that both round to
        // the same length. 1000 frames at a time of 2 give 2000.
        const double n = std::trunc(double(frames[c]) / (1.0 / time));
        if (n >= 1.0)
            area.Channel(int(c)).Add({0, SampleTime(n)});
    }
    return area;
}

// Takes the pointer because the constructor needs the lengths before its base class exists; a null
// dependency has no channels.
std::vector<SampleTime> DependencyFrames(const SoundEffectPtr& dependency)
{
    return dependency ? MCCacheFrameCounts(dependency->GetPreviewCache()) : std::vector<SampleTime>();
}

// The stretched output of the dependency's data, read through an engine that
// keeps running while reads continue one another and restarts at a jump.
class PitchSpeedData : public SoundData {
public:
    PitchSpeedData(int engineIndex, SoundDataPtr input, double unitRate, SharedPitchSpeedParamsPtr params)
        : SoundData(input->FrameRate(), input->ChannelCount(), SampleTime(double(input->MaxFrameCount()) / unitRate))
        , engineIndex_(engineIndex)
        , input_(std::move(input))
        , unitRate_(unitRate)
        , params_(std::move(params))
    {
        SetCaching(true);
        Rebuild();
    }

protected:
    int DoGetSamples(float* out, SampleTime first, SampleTime count) override
    {
        const size_t floats = size_t(count) * size_t(ChannelCount());
        // A repeat of the last read is answered from the buffer; otherwise it would count as a
        // jump and restart the engine.
        if (first == lastFirst_ && count == lastCount_ && buffer_.size() == floats) {
            std::copy(buffer_.begin(), buffer_.end(), out);
            return int(count);
        }
        const PitchSpeedParams shared = params_->Get();
        // After 512 frames read at 1024, only a read at 1536 continues. A fresh engine has no
        // previous read to continue, but stands at frame 0 and can serve that directly.
        const bool continuing = first == lastFirst_ + lastCount_ || (fresh_ && first == 0);
        // A new quality or lambda needs a new engine; other settings are handed to the running
        // one, which keeps its place.
        if (continuing && shared.quality == applied_.quality && shared.lambda == applied_.lambda) {
            if (!(shared == applied_)) {
                applied_ = shared;
                engine_->SetParams(applied_);
            }
        } else {
            Rebuild();
            // Rebuild leaves the reader at 0, so it is moved to the matching input frame: at a
            // unit rate of 0.5, output frame 1000 starts at input frame 500.
            reader_->SetPosition(SampleTime(double(first) * unitRate_));
        }
        fresh_ = false;
        lastFirst_ = first;
        lastCount_ = count;
        buffer_.assign(floats, 0.0f);
        const int n = engine_->GetSamples(buffer_.data(), count);
        // When the engine delivers too little, or reports a negative count, the rest is silence
        // and the read still counts as full.
        std::fill(buffer_.begin() + std::max(n, 0) * ChannelCount(), buffer_.end(), 0.0f);
        std::copy(buffer_.begin(), buffer_.end(), out);
        return int(count);
    }

private:
    void Rebuild()
    {
        applied_ = params_->Get();
        // The old engine goes before the reader it pulls from is replaced.
        engine_.reset();
        reader_ = std::make_shared<SoundDataSource>(input_, false, 0);
        engine_ = MakePitchSpeedEngine(engineIndex_, reader_, applied_, false);
        if (!engine_)
            throw std::runtime_error("No time-stretch engine is registered under index " +
                                     std::to_string(engineIndex_) + ".");
        fresh_ = true;
    }

    int engineIndex_;
    SoundDataPtr input_;
    double unitRate_;
    SharedPitchSpeedParamsPtr params_;
    PitchSpeedParams applied_;
    // With a count of 0 this makes the expected next frame -1, so the first read relies on fresh_
    // alone.
    SampleTime lastFirst_ = -1;
    SampleTime lastCount_ = 0;
    std::vector<float> buffer_;
    std::shared_ptr<SoundDataSource> reader_;
    std::unique_ptr<PitchSpeedEngine> engine_;
    bool fresh_ = false; // the engine has read nothing yet, from frame 0
};

// These names are written to saved nodes, and the loading constructor compares against the same
// strings; change them together. For an unknown index no name is saved.
const char* EngineName(int index)
{
    switch (index) {
    case 0:
        return "dirac";
    case 1:
        return "soundtouch";
    case 2:
        return "audiounit";
    default:
        return nullptr;
    }
}

template <typename T>
T Read(Serial::MyConstValue value, const char* key)
{
    T out{};
    value.Member(key).Get(out);
    return out;
}

} // namespace

PitchSpeedParams PitchSpeedParamsFromScripts(double speed, double pitchCents, double formantCents, int lambda,
                                             int quality)
{
    PitchSpeedParams p;
    // Clamps the speed and inverts it: 2 gives a time of 0.5, 0.05 gives 10 and 20 gives 0.1.
    p.time = speed < 0.1 ? 10.0 : 1.0 / std::min(speed, 10.0);
    // 1200 cents are an octave, a factor of 2; -1200 give 0.5.
    p.pitch = std::pow(2.0, pitchCents / 1200.0);
    p.formant = std::pow(2.0, formantCents / 1200.0);
    p.lambda = lambda;
    p.quality = quality;
    return p;
}

// The base class is built before unitRate_ is set, so the area is computed from the argument.
PitchSpeedEffect::PitchSpeedEffect(int engineIndex, const SoundEffectPtr& dependency, const PitchSpeedParams& params)
    : CachedSoundEffect(dependency, ComputeArea(DependencyFrames(dependency), params.time), true, false)
    , engineIndex_(engineIndex)
    , unitRate_(1.0 / params.time)
    , params_(std::make_shared<SharedPitchSpeedParams>(params))
    , depFrames_(DependencyFrames(dependency))
{
}

PitchSpeedEffect::PitchSpeedEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    unitRate_ = Read<double>(value, "unit-rate");
    // Written as a negation so that NaN is refused as well; lengths are divided by this rate, so
    // zero cannot be allowed either.
    if (!(std::isfinite(unitRate_) && unitRate_ > 0))
        throw std::runtime_error("A saved pitch-and-speed edit has no usable unit rate.");
    PitchSpeedParams p;
    // This older form has no tuning or slur speed, which keep their defaults, and it names no
    // engine, so index 0 is used without a fallback.
    if (Read<std::string>(value, "id") == "dirac-effect") {
        PN_LOG_DEBUG << "restoring legacy dirac effect";
        engineIndex_ = 0;
        p.doPitchCorrection = Read<bool>(value, "dirac-do-pitch-correction");
        p.time = Read<double>(value, "dirac-time");
        p.pitch = Read<double>(value, "dirac-pitch");
        p.formant = Read<double>(value, "dirac-formant");
        p.lambda = Read<int>(value, "dirac-lambda");
        p.quality = Read<int>(value, "dirac-quality");
    } else {
        std::string engine;
        value.GetOptional("ps-engine", engine);
        // A missing or unknown name counts as index 2.
        engineIndex_ = engine == "dirac" ? 0 : engine == "soundtouch" ? 1 : 2;
        // When the chosen engine is not registered, 1, 2 and 0 are tried in that order. If none
        // is, the index stays and making a PitchSpeedData throws.
        if (!FindPitchSpeedEngine(engineIndex_))
            for (int fallback : {1, 2, 0})
                if (FindPitchSpeedEngine(fallback)) {
                    engineIndex_ = fallback;
                    break;
                }
        p.time = Read<double>(value, "ps-time");
        p.pitch = Read<double>(value, "ps-pitch");
        p.quality = Read<int>(value, "ps-quality");
        p.formant = Read<double>(value, "ps-formant");
        p.lambda = Read<int>(value, "ps-lambda");
        p.doPitchCorrection = Read<bool>(value, "ps-do-pitch-correction");
        p.tuning = Read<double>(value, "ps-tuning");
        p.slurSpeed = Read<double>(value, "ps-slur-speed");
    }
    params_ = std::make_shared<SharedPitchSpeedParams>(p);
    depFrames_ = DependencyFrames(Dependency());
}

SoundDataPtr PitchSpeedEffect::MakeStretchedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<PitchSpeedData>(engineIndex_, Dependency()->BuildSoundData(built, player), unitRate_,
                                            params_);
}

SoundDataPtr PitchSpeedEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Until the background rendering is complete, reads compute the stretch
    // themselves (never the silence of an unwritten cache file).
    if (!IsProcessed())
        return MakeStretchedData(built, player);
    // The player's request is repeated as an ordinary one, which ends at the cache file below.
    if (player)
        return BuildSoundData(built, false);
    return CacheFile().MakeSoundData(0);
}

SoundDataPtr PitchSpeedEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return MakeStretchedData(built, player);
}

MCCache PitchSpeedEffect::DoBuildPreviewCache()
{
    // At any other rate the output frames no longer line up with the dependency's, so the base
    // class's way is kept for a rate of exactly 1.
    if (unitRate_ != 1.0)
        return UpdatedCache();
    return CachedSoundEffect::DoBuildPreviewCache();
}

bool PitchSpeedEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool forward) const
{
    return MapStretchedPosition(pos, channel, forward, unitRate_, Area(), depFrames_);
}

MCEnsemble PitchSpeedEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    return MapRangesThroughPositions(*this, ens, dep, forward);
}

void PitchSpeedEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    // One copy under the lock, so the saved values belong together even if SetParams runs
    // meanwhile.
    const PitchSpeedParams p = params_->Get();
    // A node restored from the legacy form is saved in the current one.
    value.Member("id").Set("pitch-speed-effect");
    value.Member("unit-rate").Set(unitRate_);
    value.Member("ps-time").Set(p.time);
    value.Member("ps-pitch").Set(p.pitch);
    value.Member("ps-quality").Set(p.quality);
    value.Member("ps-formant").Set(p.formant);
    value.Member("ps-lambda").Set(p.lambda);
    value.Member("ps-do-pitch-correction").Set(p.doPitchCorrection);
    value.Member("ps-tuning").Set(p.tuning);
    value.Member("ps-slur-speed").Set(p.slurSpeed);
    if (const char* name = EngineName(engineIndex_))
        value.Member("ps-engine").Set(name);
}

} // namespace PN
