/*
 * Connects the id strings of saved edits with the constructors that rebuild the nodes. One
 * template yields a reading function per node class, and the registering function hands their
 * addresses to the registry, then registers the time-stretch engines. The ids are part of the
 * saved format: RepairEffect, for one, writes "repair" in its DoSerialize, so an id changed on one
 * side alone leaves saved edits without their reader.
 */
#include "Effects/RegisterBuiltInEffects.h"

#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/AudioUnitEffect.h"
#include "Effects/BiquadEffect.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/CombineEffect.h"
#include "Effects/DenoiseEffect.h"
#include "Effects/FadingEffect.h"
#include "Effects/FeederSoundEffect.h"
#include "Effects/FrameRateEffects.h"
#include "Effects/MixEffect.h"
#include "Effects/NormalizeEffect.h"
#include "Effects/PitchSpeedEffect.h"
#include "Effects/RepairEffect.h"
#include "Effects/ReverseEffect.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SilenceEffect.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "Effects/TimeStretchEngines.h"
#include "Effects/WaveGeneratorEffect.h"
#include "Utils/Serial.h"

namespace PN {
namespace {

// Each instantiation is a plain function of one common signature, which is what lets its address
// go to the registry. Node needs a constructor taking the saved value and the dependencies, in
// this order.
template <typename Node>
SoundEffectPtr ReadNode(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
{
    // An exception from the constructor, such as the one for saved ranges out of order, passes on
    // to the caller; the language frees the memory and no pointer is made.
    return SoundEffectPtr(new Node(value, dependencies));
}

} // namespace

void RegisterBuiltInEffects()
{
    RegisterEffectDeserializer("amplify", &ReadNode<AmplifyEffect>);
    RegisterEffectDeserializer("silence", &ReadNode<SilenceEffect>);
    RegisterEffectDeserializer("silence-sel", &ReadNode<SilenceSelEffect>);
    RegisterEffectDeserializer("fading", &ReadNode<FadingEffect>);
    RegisterEffectDeserializer("reverse", &ReadNode<ReverseEffect>);
    RegisterEffectDeserializer("mix", &ReadNode<MixEffect>);
    RegisterEffectDeserializer("normalize", &ReadNode<NormalizeEffect>);
    RegisterEffectDeserializer("biquad", &ReadNode<BiquadEffect>);
    RegisterEffectDeserializer("scramble", &ReadNode<ScramblingEffect>);
    RegisterEffectDeserializer("combine", &ReadNode<CombineEffect>);
    RegisterEffectDeserializer("channel-extractor", &ReadNode<ChannelExtractorEffect>);
    RegisterEffectDeserializer("merge", &ReadNode<SoundMergingEffect>);
    RegisterEffectDeserializer("insert", &ReadNode<SoundInserterEffect>);
    RegisterEffectDeserializer("feeder", &ReadNode<FeederSoundEffect>);
    RegisterEffectDeserializer("wave-generator", &ReadNode<WaveGeneratorEffect>);
    RegisterEffectDeserializer("repair", &ReadNode<RepairEffect>);
    // This id and the next one both lead to PitchSpeedEffect, so edits saved under either can be
    // read.
    RegisterEffectDeserializer("pitch-speed-effect", &ReadNode<PitchSpeedEffect>);
    RegisterEffectDeserializer("dirac-effect", &ReadNode<PitchSpeedEffect>);
    RegisterEffectDeserializer("frame-rate-conversion", &ReadNode<FrameRateConvertionEffect>);
    RegisterEffectDeserializer("frame-rate-changer", &ReadNode<FrameRateChangerEffect>);
    RegisterEffectDeserializer("denoise", &ReadNode<DenoiseEffect>);
    RegisterEffectDeserializer("audio-unit", &ReadNode<AudioUnitEffect>);
    // The pitch-and-speed nodes compute through the registered time-stretch engines.
    RegisterPitchSpeedEngines();
}

} // namespace PN
