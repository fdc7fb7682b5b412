/*
 * Multiplies the dependency's samples by gain cells that the node shares with the sample data it
 * makes. Each constructor fills either gain_ or gains_, and the other methods test gain_ to tell
 * the two forms apart. Saving writes "gain" or "gains" accordingly, which is what the restoring
 * constructor looks for, so a node comes back in the form it had.
 */
#include "Effects/AmplifyEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Utils/Serial.h"

#include <stdexcept>
#include <string>

namespace PN {
namespace {

void CheckGainCount(size_t gains, int channels)
{
    if (static_cast<int>(gains) != channels)
        throw std::invalid_argument("A gain per channel needs " + std::to_string(channels) + " gains, not " +
                                    std::to_string(gains) + ".");
}

} // namespace

AmplifyEffect::AmplifyEffect(const SoundEffectPtr& dependency, double gain)
    : CachedSoundEffect(dependency, false, false), gain_(MakeSharedGain(gain))
{
}

AmplifyEffect::AmplifyEffect(const SoundEffectPtr& dependency, std::vector<double> gains)
    : CachedSoundEffect(dependency, false, false)
{
    // Checked before the cells are made, so gains_ has one cell per channel; Gain takes its range
    // check from that size.
    CheckGainCount(gains.size(), dependency->ChannelCount());
    gains_ = MakeSharedGains(gains);
}

AmplifyEffect::AmplifyEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    CheckWholeOfDependency(*this, dependencies, 1, "gain");
    if (value.HasMember("gains")) {
        const Serial::MyConstValue saved = value.Member("gains");
        std::vector<double> gains(saved.Size());
        for (size_t i = 0; i < gains.size(); ++i)
            saved.Element(i).Get(gains[i]);
        // Two saved gains for a six-channel node stop here with "A gain per channel needs 6 gains,
        // not 2."
        CheckGainCount(gains.size(), ChannelCount());
        gains_ = MakeSharedGains(gains);
    } else {
        double gain = 1;
        value.Member("gain").Get(gain);
        gain_ = MakeSharedGain(gain);
    }
}

AmplifyEffect::~AmplifyEffect() = default;

void AmplifyEffect::SetGain(double gain)
{
    // Each cell is atomic by itself and nothing orders the stores, so a read that overlaps this
    // call can find the new gain on some channels and the old one on others.
    if (gain_)
        gain_->store(gain, std::memory_order_relaxed);
    else
        for (auto& g : *gains_)
            g.store(gain, std::memory_order_relaxed);
}

double AmplifyEffect::Gain(int channel) const
{
    if (gain_)
        return gain_->load(std::memory_order_relaxed);
    // The one-gain form has already returned, for whatever channel was passed. Here a negative
    // channel must be caught before the cast to size_t turns it into a huge index.
    if (channel < 0 || channel >= static_cast<int>(gains_->size()))
        throw std::out_of_range("No gain for channel " + std::to_string(channel) + ".");
    return (*gains_)[static_cast<size_t>(channel)].load(std::memory_order_relaxed);
}

SoundDataPtr AmplifyEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    SoundDataPtr source = Dependency()->BuildSoundData(built, player);
    if (gain_)
        return std::make_shared<SoundAmplifier>(std::move(source), gain_);
    auto zeros = std::make_shared<const std::vector<float>>(gains_->size(), 0.0f);
    return std::make_shared<SoundAmplifier>(std::move(source), std::move(zeros), gains_, std::vector<SampleTime>());
}

void AmplifyEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("amplify");
    if (gain_) {
        value.Member("gain").Set(gain_->load(std::memory_order_relaxed));
    } else {
        Serial::MyValue saved = value.Member("gains");
        saved.SetArraySize(gains_->size());
        for (size_t i = 0; i < gains_->size(); ++i)
            saved.Element(i).Set((*gains_)[i].load(std::memory_order_relaxed));
    }
}

} // namespace PN
