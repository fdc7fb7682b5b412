/*
 * Two nodes that give a sound another frame rate. The resampling node reads its cache file once it
 * is processed; before that a read goes through SoundSourceData to a RestartingConverter, which
 * pulls frames from the dependency's data. It maps positions between the two timelines by the
 * ratio of the rates and clamps them to the channel lengths on the side they arrive at. The
 * relabelling node passes samples, frame counts and preview through as they are and only reports
 * another rate.
 */
#include "Effects/FrameRateEffects.h"
#include "Effects/StretchedTimeline.h"

#include "PreviewCache/CacheNode.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Serial.h"

#include <cmath>

namespace PN {

namespace {

// The lengths come from the dependency's preview, so asking for them builds no sound data. Without
// a dependency the list is empty.
std::vector<SampleTime> RateDependencyFrames(const SoundEffectPtr& dependency)
{
    return dependency ? MCCacheFrameCounts(dependency->GetPreviewCache()) : std::vector<SampleTime>();
}

MCEnsemble ConvertedArea(const SoundEffectPtr& dependency, double newRate)
{
    const std::vector<SampleTime> frames = RateDependencyFrames(dependency);
    MCEnsemble area(int(frames.size()));
    if (!dependency)
        return area;
    for (size_t c = 0; c < frames.size(); ++c) {
        // Rounded down to whole frames: 1001 frames going from 44100 to 48000 give 1089.5, so the
        // channel covers 0 to 1089. A result that is zero, negative, infinite or not a number
        // leaves the channel empty, so an unusable rate still yields an area.
        const double n = std::trunc(double(frames[c]) * newRate / dependency->FrameRate());
        if (n > 0 && std::isfinite(n))
            area.Channel(int(c)).Add({0, SampleTime(n)});
    }
    return area;
}

// The input resampled, restarting the converter whenever the reader jumps, so
// that nothing of the converter's state before the jump reaches the output.
class RestartingConverter : public SoundSource {
public:
    // The base class is initialised before input_ takes over the pointer, which is why input can
    // still be asked for its channel count here. Restart needs input_ and rate_ and therefore runs
    // in the body.
    RestartingConverter(SoundDataPtr input, double newRate)
        : SoundSource(newRate, input->ChannelCount()), input_(std::move(input)), rate_(newRate)
    {
        Restart(0);
    }

    // The next frame delivered is output frame `pos`.
    void Restart(SampleTime pos)
    {
        // On the first call, from the constructor, there is no converter to stop yet.
        if (converter_)
            converter_->Stop();
        reader_ = std::make_shared<SoundDataSource>(input_, false, 0);
        // The output position is converted into the input's frames and cut to a whole one: output
        // frame 48000 at 48000 starts reading at input frame 44100 of a 44100 sound. The reader
        // has to stand there before the new converter pulls from it.
        reader_->SetPosition(SampleTime(input_->FrameRate() * double(pos) / rate_));
        converter_ = std::make_unique<FrameRateConverter>(reader_, rate_, false);
    }

    void Stop() override { converter_->Stop(); }

protected:
    int DoGetSamples(float* interleaved, SampleTime frames) override { return converter_->GetSamples(interleaved, frames); }

private:
    SoundDataPtr input_;
    double rate_;
    std::shared_ptr<SoundDataSource> reader_;
    std::unique_ptr<FrameRateConverter> converter_;
};

// Every read passes to the input: the samples as they are, another rate.
class FrameRateChangerData : public SoundData {
public:
    // The frame counts are the input's own, so a range asked of this object is valid for the input
    // without any conversion. Both read methods rely on that.
    FrameRateChangerData(double rate, SoundDataPtr input)
        : SoundData(rate, input->ChannelCount(), input->FrameCounts()), input_(std::move(input))
    {
    }

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override
    {
        return input_->GetSamples(interleaved, first, count);
    }
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override
    {
        return input_->GetSamplesForChannel(channel, out, first, count);
    }

private:
    SoundDataPtr input_;
};

} // namespace

FrameRateConvertionEffect::FrameRateConvertionEffect(const SoundEffectPtr& dependency, double newRate)
    : CachedSoundEffect(dependency, dependency ? dependency->ChannelCount() : 0, newRate,
                        ConvertedArea(dependency, newRate), true, false)
    , depFrames_(RateDependencyFrames(dependency))
{
}

// The dependency's lengths are taken afresh from the restored dependency, because DoSerialize adds
// nothing but the id to what the base class writes.
FrameRateConvertionEffect::FrameRateConvertionEffect(Serial::MyConstValue value,
                                                     const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies), depFrames_(RateDependencyFrames(Dependency()))
{
}

SoundDataPtr FrameRateConvertionEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    SoundDataPtr input = Dependency()->BuildSoundData(built, player);
    const double rate = FrameRate();
    std::vector<SampleTime> counts;
    // The lengths are computed from the data just built, with the same rounding down as in
    // ConvertedArea, so both describe the same number of frames when preview and data agree.
    for (SampleTime n : input->FrameCounts())
        counts.push_back(SampleTime(rate * double(n) / input->FrameRate()));
    auto converter = std::make_shared<RestartingConverter>(input, rate);
    // The seek callback holds the converter weakly: it does not prolong its life, and a seek that
    // comes after the converter is gone does nothing.
    std::weak_ptr<RestartingConverter> weak = converter;
    return std::make_shared<SoundSourceData>(converter, counts, [weak](SampleTime pos) {
        if (auto c = weak.lock())
            c->Restart(pos);
    });
}

SoundDataPtr FrameRateConvertionEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    if (IsProcessed())
        return CacheFile().MakeSoundData(0);
    // Each call makes its own converter, so readers at different places do not restart one
    // another's.
    return DoMakeCachedData(built, player);
}

MCCache FrameRateConvertionEffect::DoBuildPreviewCache()
{
    return UpdatedCache();
}

// Scales by the ratio of the rates, then keeps the result inside the channel. From 48000 to 96000,
// forward turns 100 into 200 and backward turns 200 into 100; with 1000 input frames, forward
// turns 1000 into 2000, which the limit brings to 1999. Without a dependency the ratio is 1.
bool FrameRateConvertionEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool forward) const
{
    const double depRate = Dependency() ? Dependency()->FrameRate() : FrameRate();
    // The limit stays 0 for a channel that is missing or empty, and a position of 0 or more then
    // becomes -1.
    SampleTime limit = 0;
    if (forward) {
        pos = SampleTime(double(pos) * (FrameRate() / depRate));
        if (channel < Area().ChannelCount() && !Area().Channel(channel).Empty())
            limit = Area().Channel(channel).End();
    } else {
        // Going backward the result lies on the dependency's timeline, so the limit is the
        // dependency's length and not the converted one.
        pos = SampleTime(double(pos) * (depRate / FrameRate()));
        if (size_t(channel) < depFrames_.size())
            limit = depFrames_[size_t(channel)];
    }
    if (pos >= limit)
        pos = limit - 1;
    return true;
}

MCEnsemble FrameRateConvertionEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    // The node hands itself over, so that ranges are mapped with the same scaling and clamping as
    // single positions.
    return MapRangesThroughPositions(*this, ens, dep, forward);
}

void FrameRateConvertionEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("frame-rate-conversion");
}

FrameRateChangerEffect::FrameRateChangerEffect(const SoundEffectPtr& dependency, double newRate)
    : SoundEffect(dependency, -1, newRate)
{
}

FrameRateChangerEffect::FrameRateChangerEffect(Serial::MyConstValue value,
                                               const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    // The order of the tests matters: the size is checked before the first element is touched, and
    // the pointer before it is followed. The channel count has to match because the data built
    // later takes its count from the dependency.
    if (dependencies.size() != 1 || !dependencies[0] || dependencies[0]->ChannelCount() != ChannelCount())
        throw std::runtime_error("A frame-rate change needs one dependency of its channel count.");
}

SoundDataPtr FrameRateChangerEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Relabelling changes the duration and not the samples: 48000 frames last one second at 48000
    // and two seconds at 24000.
    return std::make_shared<FrameRateChangerData>(FrameRate(), Dependency()->BuildSoundData(built, player));
}

MCCache FrameRateChangerEffect::DoBuildPreviewCache()
{
    // The preview is laid out by frame number, and frame numbers do not change here, so the
    // dependency's serves as it is.
    return Dependency()->GetPreviewCache();
}

void FrameRateChangerEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("frame-rate-changer");
}

} // namespace PN
