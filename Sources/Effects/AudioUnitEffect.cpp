/*
 * Runs a plug-in over the dependency's audio, as an edit node and as the sample data that drives a
 * plug-in instance. The node holds a recipe and, when asked to, the configured instance;
 * MakeAudioUnitData gives both to an AudioUnitData, which renders with that instance, a clone of
 * it or one from the pool. A read enters DoGetSamples, which calls Render, and the plug-in pulls
 * its input from the source through ReadInputCallback. Prepare may call shared_from_this, so the
 * data must already be held by a shared_ptr when it runs.
 */
#include "Effects/AudioUnitEffect.h"
#include "Effects/StretchedTimeline.h"

#include "PreviewCache/CacheNode.h"
#include "Utils/FourCC.h"
#include "Utils/Logging.h"
#include "Utils/Preferences.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace PN {

namespace {

constexpr std::int32_t kAppleManufacturer = 0x6170706C; // "appl": its units always load in process

template <typename T>
T ReadSetting(Serial::MyConstValue value, const char* key)
{
    T out{};
    value.Member(key).Get(out);
    return out;
}

std::string CodeText(std::int32_t code)
{
    return FourCC(static_cast<std::uint32_t>(code)).ToString();
}

// A code must have four characters. The text "(null)" is the one exception let through; any other
// length, the empty string included, throws with the key and the text.
std::int32_t ReadCode(Serial::MyConstValue value, const char* key)
{
    const std::string text = ReadSetting<std::string>(value, key);
    if (text != "(null)" && text.size() != 4)
        throw std::runtime_error("A saved plug-in edit has an unreadable \"" + std::string(key) + "\" code: " + text);
    return static_cast<std::int32_t>(FourCC(text).Value());
}

bool LoadsOutOfProcess(std::int32_t manufacturer)
{
    return GetPref<bool>("load-audio-units-out-of-process") && manufacturer != kAppleManufacturer;
}

// The null case serves the restoring constructor, which passes an empty pointer when it gets no
// dependencies.
std::vector<SampleTime> UnitDependencyFrames(const SoundEffectPtr& dependency)
{
    return dependency ? MCCacheFrameCounts(dependency->GetPreviewCache()) : std::vector<SampleTime>();
}

// Output frames of `frames` input frames at a unit rate.
SampleTime RenderedFrames(SampleTime frames, double unitRate)
{
    // The cast drops the fraction: 1000 frames at rate 3 give 333, and at rate 0.5 they give 2000.
    // Rate 1 returns the count untouched, without the trip through double.
    return unitRate == 1.0 ? frames : SampleTime(double(frames) / unitRate);
}

const PluginInterfacePtr& CheckedUnit(const SoundEffectPtr& dependency, const PluginInterfacePtr& unit)
{
    if (!dependency || !unit)
        throw std::invalid_argument("A plug-in edit needs a dependency and a plug-in instance.");
    return unit;
}

// Evaluated as an argument of the base constructor, so a null pointer or a bad rate throws before
// any part of the node is built and before the member initializers use the unit.
MCEnsemble UnitArea(const SoundEffectPtr& dependency, const PluginInterfacePtr& unit)
{
    const double rate = CheckedUnit(dependency, unit)->TimeRatio();
    // The rate becomes a divisor in RenderedFrames, so zero, negative, infinite and NaN values are
    // refused first.
    if (!(std::isfinite(rate) && rate > 0))
        throw std::invalid_argument("The plug-in reports no usable time ratio: " + std::to_string(rate));
    const std::vector<SampleTime> frames = UnitDependencyFrames(dependency);
    MCEnsemble area(dependency->ChannelCount());
    for (int c = 0; c < area.ChannelCount(); ++c) {
        // A channel without an overview length counts as 0 frames, and so does one that renders to
        // less than a whole frame, such as 1 input frame at rate 2. Such channels get no range
        // instead of an empty one.
        const SampleTime n = size_t(c) < frames.size() ? RenderedFrames(frames[size_t(c)], rate) : 0;
        if (n >= 1)
            area.Channel(c).Add(Range{0, n});
    }
    return area;
}

const SoundDataPtr& CheckedUnitSource(const SoundDataPtr& source)
{
    if (!source)
        throw std::invalid_argument("Plug-in sample data needs a source.");
    return source;
}

} // namespace

AudioUnitEffect::AudioUnitEffect(const SoundEffectPtr& dependency, const PluginInterfacePtr& unit, bool liveUnit,
                                 bool useSourceUnit, bool handOverUnit)
    : CachedSoundEffect(dependency, UnitArea(dependency, unit), true, false)
    , liveUnit_(liveUnit)
    , useSourceUnit_(useSourceUnit)
    , handOverUnit_(handOverUnit)
    , unitRate_(unit->TimeRatio())
    , depFrames_(UnitDependencyFrames(dependency))
{
    // The preset is a snapshot: changes made to the instance after this point do not reach
    // recipe_.
    recipe_ = unit->Recipe();
    recipe_.preset = unit->GetPreset();
    recipe_.outOfProcess = LoadsOutOfProcess(recipe_.manufacturerCode);
    // With none of the three flags set the instance is not kept, and later sample data is rendered
    // from the recipe alone.
    if (liveUnit_ || useSourceUnit_ || handOverUnit_)
        sourceUnit_ = unit;
}

AudioUnitEffect::AudioUnitEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    unitRate_ = ReadSetting<double>(value, "unit-rate");
    if (!(std::isfinite(unitRate_) && unitRate_ > 0))
        throw std::runtime_error("A saved plug-in edit has no usable unit rate.");
    recipe_.typeCode = ReadCode(value, "type");
    recipe_.subtypeCode = ReadCode(value, "sub-type");
    recipe_.manufacturerCode = ReadCode(value, "manu");
    recipe_.preset = ReadSetting<std::string>(value, "preset");
    // Worked out again from the current preference instead of being read from the saved value, so
    // a restored node follows the setting in force when it is loaded.
    recipe_.outOfProcess = LoadsOutOfProcess(recipe_.manufacturerCode);
    value.TryGetString("vst-path", recipe_.path);
    value.TryGetString("vst-id", recipe_.memberId);
    // DoSerialize writes "vst-path" for VST recipes only, so a path found here marks one.
    recipe_.isVST = !recipe_.path.empty();
    depFrames_ = UnitDependencyFrames(dependencies.empty() ? SoundEffectPtr() : dependencies.front());
}

bool AudioUnitEffect::HoldsSourceUnit() const
{
    std::lock_guard<std::mutex> lock(unitMutex_);
    return sourceUnit_ != nullptr;
}

AudioUnitDataPtr AudioUnitEffect::MakeAudioUnitData(AlreadyBuilt& built, bool forPlayer) const
{
    bool borrow = false;
    PluginInterfacePtr unit;
    {
        // The flag is tested and set and the pointer copied under one lock, so of two builds
        // running at once only one can borrow. The lock is released before the dependency builds
        // its data.
        std::lock_guard<std::mutex> lock(unitMutex_);
        // Only the first sample data may use the configured instance itself.
        borrow = (handOverUnit_ || liveUnit_) && !unitHandedOut_;
        unitHandedOut_ = true;
        unit = sourceUnit_;
    }
    const SoundEffectPtr& dependency = Dependency();
    if (!dependency)
        throw std::logic_error("A plug-in edit without a dependency has no sample data.");
    auto data = std::make_shared<AudioUnitData>(dependency->BuildSoundData(built, forPlayer), liveUnit_, borrow,
                                                useSourceUnit_, unit, recipe_, unitRate_, forPlayer);
    data->Prepare();
    // After a hand-over later sample data finds no instance and goes to the pool. A live unit lent
    // without handOverUnit_ stays here, so later data can clone it.
    if (borrow && handOverUnit_) {
        std::lock_guard<std::mutex> lock(unitMutex_);
        sourceUnit_.reset(); // the instance now belongs to that sample data
    }
    return data;
}

SoundDataPtr AudioUnitEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Until the cache file is complete, reads render through a plug-in
    // instance (never the silence of an unwritten cache file).
    if (!IsProcessed())
        return MakeAudioUnitData(built, player);
    // The player's request starts over as an ordinary one, so a finished node is read from its
    // cache file by either route.
    if (player)
        return BuildSoundData(built, false);
    return CacheFileData(0);
}

// The player flag is ignored: data that fills the cache must be processing data, which tells the
// plug-in the source's length and creates its unit on the first read.
SoundDataPtr AudioUnitEffect::DoMakeCachedData(AlreadyBuilt& built, bool) const
{
    return MakeAudioUnitData(built, false);
}

MCCache AudioUnitEffect::DoBuildPreviewCache()
{
    // A plug-in that changes the length has no waveform of the dependency to splice into.
    if (!(unitRate_ == 1.0))
        return UpdatedCache();
    return CachedSoundEffect::DoBuildPreviewCache();
}

bool AudioUnitEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool forward) const
{
    return MapStretchedPosition(pos, channel, forward, unitRate_, Area(), depFrames_);
}

MCEnsemble AudioUnitEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    return MapRangesThroughPositions(*this, ens, dep, forward);
}

void AudioUnitEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("audio-unit");
    value.Member("type").Set(CodeText(recipe_.typeCode));
    value.Member("sub-type").Set(CodeText(recipe_.subtypeCode));
    value.Member("manu").Set(CodeText(recipe_.manufacturerCode));
    value.Member("preset").Set(recipe_.preset);
    value.Member("unit-rate").Set(unitRate_);
    if (recipe_.isVST) {
        value.Member("vst-path").Set(recipe_.path);
        value.Member("vst-id").Set(recipe_.memberId);
    }
}

// Gives up the node's hold on the configured instance under the mutex that guards lending it.
// Sample data made earlier has its own shared pointer and keeps working; data made later uses the
// pool.
void AudioUnitEffect::DoProcessingStopped()
{
    if (liveUnit_)
        return;
    std::lock_guard<std::mutex> lock(unitMutex_);
    sourceUnit_.reset();
}

// source_ is declared before totalFrames_, so the length can be read through it after the
// parameter has been moved from. The base class gets the length in output frames, while
// totalFrames_ counts input frames and is 0 for the player.
AudioUnitData::AudioUnitData(SoundDataPtr source, bool liveUnit, bool borrow, bool useSourceUnit,
                             const PluginInterfacePtr& sourceUnit, const PluginRecipe& recipe, double unitRate,
                             bool forPlayer)
    : SoundData(CheckedUnitSource(source)->FrameRate(), source->ChannelCount(),
                RenderedFrames(source->MaxFrameCount(), unitRate))
    , source_(std::move(source))
    , liveUnit_(liveUnit)
    , borrow_(borrow)
    , useSourceUnit_(useSourceUnit)
    , sourceUnit_(sourceUnit)
    , recipe_(recipe)
    , forPlayer_(forPlayer)
    , totalFrames_(forPlayer ? 0 : source_->MaxFrameCount())
{
}

void AudioUnitData::Prepare()
{
    if (!forPlayer_)
        return; // processing data makes its unit on the first read
    // This path is for a pool instance loaded out of process, where waiting would hold up the
    // caller. A borrowed unit, a kept one that useSourceUnit_ allows, an in-process recipe or a
    // VST is set up synchronously below.
    if (!borrow_ && (!sourceUnit_ || !useSourceUnit_) && recipe_.outOfProcess && !recipe_.isVST) {
        PluginRecipe recipe = recipe_;
        // The instance may have changed since the recipe was recorded, so its present preset is
        // used, in a copy that leaves recipe_ as it was.
        if (sourceUnit_)
            recipe.preset = sourceUnit_->GetPreset();
        PN_LOG_VERBOSE << "AudioUnitData: acquiring an out-of-process render unit"
                       << " asynchronously (renders silence until ready)";
        // The callback owns a reference, so this data still exists when the unit arrives, even if
        // its reader has dropped it by then.
        std::shared_ptr<AudioUnitData> self = shared_from_this();
        PluginInstancePool::Acquire(recipe, [self](PluginInterfacePtr unit) { self->OnRenderUnit(unit); });
        return;
    }
    // A failure is only logged here. ready_ stays false, so the first read tries again and reports
    // the error to its caller.
    try {
        CreateRenderUnit();
    } catch (const std::exception& e) {
        PN_LOG_WARN << "AudioUnitData: could not prepare the render unit: " << e.what();
    }
}

// Catches what InstallRenderUnit throws, so that no exception passes into the pool code that runs
// the callback.
void AudioUnitData::OnRenderUnit(PluginInterfacePtr unit)
{
    try {
        InstallRenderUnit(std::move(unit));
    } catch (const std::exception& e) {
        PN_LOG_WARN << "AudioUnitData: InitRender failed: " << e.what();
    }
}

bool AudioUnitData::CreateRenderUnit()
{
    PluginInterfacePtr unit;
    if (!sourceUnit_) {
        unit = PluginInstancePool::Acquire(recipe_);
    } else {
        // A clone can come back null; InstallRenderUnit then turns that into a false result.
        unit = borrow_ ? sourceUnit_ : PluginInterfacePtr(sourceUnit_->Clone());
        if (unit) {
            PN_LOG_VERBOSE << "AudioUnitData: " << (borrow_ ? "borrowing" : "cloning") << " the source unit \""
                           << unit->Name() << "\"" << (forPlayer_ ? " for the player" : " for processing");
            // The pool receives the preset with the recipe, but a borrowed or cloned unit has to
            // be set to it. A live unit is left alone because its current state is what should be
            // heard.
            if (!liveUnit_ && !recipe_.preset.empty())
                unit->SetPreset(recipe_.preset);
        }
    }
    return InstallRenderUnit(std::move(unit));
}

bool AudioUnitData::InstallRenderUnit(PluginInterfacePtr unit)
{
    if (!unit) {
        PN_LOG_WARN << "AudioUnitData: could not create a render unit";
        return false;
    }
    // The order matters: if InitRender throws, no unit is installed and ready_ stays false. ready_
    // is set last because DoGetSamples takes it as the sign that renderUnit_ can be used.
    unit->InitRender(ChannelCount(), FrameRate(), totalFrames_, &AudioUnitData::ReadInputCallback, this);
    renderUnit_ = std::move(unit);
    ready_.exchange(true);
    return true;
}

std::int64_t AudioUnitData::ReadInputCallback(int count, float* buffer, void* context)
{
    return static_cast<AudioUnitData*>(context)->ReadInput(count, buffer);
}

std::int64_t AudioUnitData::ReadInput(int count, float* buffer)
{
    if (count <= 0)
        return 0;
    const int got = source_->GetSamples(buffer, readPosition_, count);
    // The plug-in gets whole frames of silence past the source's end, never stale memory.
    const size_t channels = size_t(ChannelCount());
    // A negative result counts as 0 frames read, so the whole buffer is cleared.
    std::fill(buffer + size_t(std::max(got, 0)) * channels, buffer + size_t(count) * channels, 0.0f);
    // Advances by the frames asked for, not those found. With 100 frames left and 512 wanted, the
    // plug-in gets 100 frames and 412 of silence, the position moves by 512 and the return value
    // is 100.
    readPosition_ += count;
    return got;
}

int AudioUnitData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    // A longer request is answered short: 100000 frames asked for yield 81920, and the caller has
    // to ask again for the rest.
    count = std::min(count, kMaxRenderFrames);
    if (!ready_.load() && !CreateRenderUnit())
        throw std::runtime_error("AudioUnit failed to load for processing.");
    const size_t samples = size_t(count) * size_t(ChannelCount());
    // An exact repeat of the last request is served from buffer_, since rendering it again would
    // push the plug-in and its input forward. A read at 512 after 512 frames from 0 is a
    // continuation and leaves readPosition_ where the plug-in's own pulls have put it.
    if (first != lastFirst_ || count != lastCount_) {
        // A request that does not continue the previous one moves the input;
        // the plug-in itself carries on from its previous block.
        if (first != lastFirst_ + lastCount_ && !(lastFirst_ == -1 && first == 0))
            readPosition_ = first;
        lastFirst_ = first;
        lastCount_ = count;
        buffer_.resize(samples);
        try {
            renderUnit_->Render(int(count), buffer_.data());
        } catch (...) {
            // A failed block is never handed out as the answer to a repeated request.
            lastFirst_ = -1;
            // Together these restore the initial state: a retry at frame 0 reads the source from
            // its start, and a retry anywhere else counts as a jump and sets readPosition_ itself.
            lastCount_ = 0;
            readPosition_ = 0;
            throw;
        }
    }
    // The full capped count is handed out even when the source has run dry, because ReadInput
    // filled the missing input with silence.
    std::copy_n(buffer_.data(), samples, interleaved);
    return int(count);
}

} // namespace PN
