/*
 * Filters each channel of one sound with a biquad, as an edit node and as the sample data that
 * node hands out. The node keeps its coefficients in a shared cell and passes the cell itself to
 * the data it builds. That data loads the cell again for each block, then filters in place what
 * its source has just written.
 */
#include "Effects/BiquadEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Utils/Serial.h"

#include <stdexcept>

namespace PN {

// The base class reads source before the member list moves it away, and filters_ takes its size
// from the base, so this order has to stay.
BiquadData::BiquadData(SoundDataPtr source, BiquadCoeffCellPtr coeff)
    : SoundData((source ? source : throw std::invalid_argument("Filtering needs sample data."))->FrameRate(),
                source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source)), coeff_(std::move(coeff)), filters_(static_cast<size_t>(ChannelCount()))
{
    if (!coeff_)
        throw std::invalid_argument("Filtering needs coefficients.");
}

BiquadData::~BiquadData() = default;

int BiquadData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const int n = source_->GetSamplesForChannel(channel, out, first, count);
    // One filter per channel keeps the history of one channel out of the next; just the n frames
    // delivered are run through it.
    BiquadFilter& filter = filters_[static_cast<size_t>(channel)];
    filter.SetCoeff(coeff_->Load());
    filter.ProcessBlock(out, n);
    return n;
}

BiquadEffect::BiquadEffect(const SoundEffectPtr& dependency) : BiquadEffect(dependency, BiquadCoeff()) {}

BiquadEffect::BiquadEffect(const SoundEffectPtr& dependency, const BiquadCoeff& coeff)
    : CachedSoundEffect(dependency, true, false), coeff_(std::make_shared<BiquadCoeffCell>(coeff))
{
}

BiquadEffect::BiquadEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    CheckWholeOfDependency(*this, dependencies, 1, "filter");
    // The starting values pass sound through unchanged: b0 = 1 with the rest 0 gives y = x.
    double a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    value.Member("a1").Get(a1);
    value.Member("a2").Get(a2);
    value.Member("b0").Get(b0);
    value.Member("b1").Get(b1);
    value.Member("b2").Get(b2);
    coeff_ = std::make_shared<BiquadCoeffCell>(BiquadCoeff(a1, a2, b0, b1, b2));
}

BiquadEffect::~BiquadEffect() = default;

void BiquadEffect::SetCoeff(const BiquadCoeff& coeff)
{
    // Writes into the existing cell instead of making a new one, because data already built holds
    // that same cell.
    coeff_->Store(coeff);
}

void BiquadEffect::SetCoeff(double a1, double a2, double b0, double b1, double b2)
{
    coeff_->Store(BiquadCoeff(a1, a2, b0, b1, b2));
}

SoundDataPtr BiquadEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Once processed the player reads the cache file like everyone else.
    return CachedSoundEffect::DoBuildSoundData(built, player && !IsProcessed());
}

void BiquadEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    // One load serves all five members, so a SetCoeff on another thread cannot mix two sets in the
    // saved node.
    const BiquadCoeff coeff = coeff_->Load();
    value.Member("id").Set("biquad");
    value.Member("a1").Set(coeff.a1);
    value.Member("a2").Set(coeff.a2);
    value.Member("b0").Set(coeff.b0);
    value.Member("b1").Set(coeff.b1);
    value.Member("b2").Set(coeff.b2);
}

SoundDataPtr BiquadEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<BiquadData>(Dependency()->BuildSoundData(built, player), coeff_);
}

} // namespace PN
