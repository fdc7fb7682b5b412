/*
 * Fades a dependency by wrapping its sample data in a SoundFader, which gets the gains, curve and
 * parameter held here. The node itself touches no samples. Saving and loading mirror each other,
 * with the curve stored by name rather than by number.
 */
#include "Effects/FadingEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

namespace PN {

FadingEffect::FadingEffect(const SoundEffectPtr& dependency, double gain1, double gain2, int kind, double param)
    : CachedSoundEffect(dependency, false, false), gain1_(gain1), gain2_(gain2), kind_(kind), param_(param)
{
}

FadingEffect::FadingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    CheckWholeOfDependency(*this, dependencies, 1, "fade");
    value.Member("gain1").Get(gain1_);
    value.Member("gain2").Get(gain2_);
    std::string name;
    value.Member("kind").Get(name);
    bool known = false;
    // The name is mapped back to its number here; known tells a real match from the fallback used
    // for a strange name.
    kind_ = FadeKindFromName(name, &known);
    PN_ASSERT(known).Value("kind", name);
    // Set before the optional read, so a saved node without "param" gets 2.
    param_ = 2;
    value.GetOptional("param", param_);
}

FadingEffect::~FadingEffect() = default;

SoundDataPtr FadingEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<SoundFader>(Dependency()->BuildSoundData(built, player), gain1_, gain2_, kind_, param_);
}

void FadingEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    PN_ASSERT(kind_ >= 0 && kind_ < 5).Value("kind_", kind_);
    value.Member("id").Set("fading");
    value.Member("gain1").Set(gain1_);
    value.Member("gain2").Set(gain2_);
    value.Member("kind").Set(FadeKindName(kind_));
    value.Member("param").Set(param_);
}

} // namespace PN
