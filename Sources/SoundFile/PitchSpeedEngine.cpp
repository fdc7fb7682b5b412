/*
 * Connects a playing source to a time-stretch engine chosen by index. A read of PitchSpeedSource
 * goes to its engine, which pulls input back through a callback into ReadInput. Settings travel as
 * immutable records: a change builds a new record, stores it atomically and then calls
 * ParamsChanged. A factory must be registered before an engine can be made under its index.
 */
#include "SoundFile/PitchSpeedEngine.h"

#include "Utils/Logging.h"

#include <map>
#include <stdexcept>
#include <string>

namespace PN {

namespace {

std::map<int, PitchSpeedEngineFactory>& Registry()
{
    static std::map<int, PitchSpeedEngineFactory> registry;
    return registry;
}

} // namespace

// Speed is inverted into a length factor: speed 2 gives time 0.5, so 10 s of input becomes 5 s of
// output.
PitchSpeedParams MakeParams(double pitch, double speed)
{
    PitchSpeedParams params;
    params.pitch = pitch;
    if (speed == 0.0)
        PN_LOG_ERROR << "MakeParams: speed is 0";
    else
        params.time = 1.0 / speed;
    return params;
}

PitchSpeedEngine::PitchSpeedEngine(double frameRate, int channelCount)
    : SoundSource(frameRate, channelCount), params_(std::make_shared<const PitchSpeedParams>())
{
}

PitchSpeedEngine::~PitchSpeedEngine() = default;

void PitchSpeedEngine::SetParams(const PitchSpeedParams& params)
{
    params_.store(std::make_shared<const PitchSpeedParams>(params));
    ParamsChanged();
}

void PitchSpeedEngine::SetTimeAndPitch(double pitch, double speed)
{
    // Edits a copy, since an engine may still be reading the current record; quality, formant and
    // the other fields carry over.
    PitchSpeedParams copy = *params_.load();
    copy.pitch = pitch;
    copy.time = 1.0 / speed;
    params_.store(std::make_shared<const PitchSpeedParams>(copy));
    ParamsChanged();
}

void RegisterPitchSpeedEngine(int index, PitchSpeedEngineFactory factory)
{
    // Registering an index again replaces its earlier factory.
    Registry()[index] = std::move(factory);
}

bool FindPitchSpeedEngine(int index)
{
    return Registry().count(index) != 0;
}

std::unique_ptr<PitchSpeedEngine> MakePitchSpeedEngine(int index, const SoundSourcePtr& input,
                                                       const PitchSpeedParams& params, bool flag)
{
    auto found = Registry().find(index);
    if (found == Registry().end())
        return nullptr;
    return found->second(input, params, flag);
}

// The frame rate and channel count come from this first input, so it must not be null; SetSource
// leaves both as they are.
PitchSpeedSource::PitchSpeedSource(int engineIndex, const SoundSourcePtr& input, const PitchSpeedParams& params)
    : SoundSource(input->FrameRate(), input->ChannelCount()), input_(input)
{
    // The callback captures `this`, so the engine must not outlive this object. engine_ is
    // declared after input_ and is therefore destroyed before it.
    auto reader = std::make_shared<CallbackSoundSource>(
        input->FrameRate(), input->ChannelCount(),
        [this](float* out, SampleTime frames) { return ReadInput(out, frames); });
    // The player changes speed and pitch while it plays.
    engine_ = MakePitchSpeedEngine(engineIndex, reader, params, true);
    if (!engine_)
        throw std::runtime_error("No time-stretch engine is registered under index " + std::to_string(engineIndex) +
                                 ".");
}

PitchSpeedSource::PitchSpeedSource(int engineIndex, const SoundSourcePtr& input, double pitch, double speed)
    : PitchSpeedSource(engineIndex, input, MakeParams(pitch, speed))
{
}

PitchSpeedSource::~PitchSpeedSource() = default;

void PitchSpeedSource::SetSource(SoundSourcePtr input)
{
    input_ = std::move(input);
}

void PitchSpeedSource::SetTimeAndPitch(double pitch, double speed)
{
    engine_->SetTimeAndPitch(pitch, speed);
}

SampleTime PitchSpeedSource::InputFramesConsumed() const
{
    return engine_->InputFramesConsumed();
}

int PitchSpeedSource::DoGetSamples(float* interleaved, SampleTime frames)
{
    return engine_->GetSamples(interleaved, frames);
}

int PitchSpeedSource::ReadInput(float* out, SampleTime frames)
{
    // input_ is looked up on each read, so a replacement takes effect at the engine's next pull; a
    // null input yields 0 frames.
    return input_ ? input_->GetSamples(out, frames) : 0;
}

} // namespace PN
