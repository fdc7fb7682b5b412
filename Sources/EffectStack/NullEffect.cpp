/*
 * Supplies silence of zero length: sample data with the node's format and an empty overview tree
 * per channel.
 */
#include "EffectStack/NullEffect.h"

#include "Utils/Serial.h"

namespace PN {

NullEffect::NullEffect(int channelCount, double frameRate) : SoundEffect(channelCount, frameRate) {}

NullEffect::NullEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
}

SoundDataPtr NullEffect::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    return std::make_shared<NullSoundData>(FrameRate(), ChannelCount());
}

MCCache NullEffect::DoBuildPreviewCache()
{
    // All channels share this one root. It is non-null because GetPreviewCache takes a null first
    // root as not built yet and would rebuild.
    const CacheNodePtr empty(new CacheNode(SampleTime(0)));
    return MCCache(ChannelCount(), empty);
}

void NullEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("null");
}

} // namespace PN
