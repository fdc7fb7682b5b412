/*
 * Measures the dependency, turns the result into one gain and one DC offset per channel and
 * section, and hands both to a SoundAmplifier that renders the cache file. Processing has two
 * stages: the finder scans first, FoundMax applies what it measured, and only then does the base
 * class start filling. DoPrepareToReadAsProcessed gets the same numbers from a scan on the spot.
 * Entries lie section by section with the channels side by side, so the delimiters must be settled
 * before the vectors are sized. Until a scan is applied, gains_ holds the target level instead of
 * a factor; foundMax_ tells the two apart, in a saved node too.
 */
#include "Effects/NormalizeEffect.h"

#include "MetaData/Markers.h"
#include "PreviewCache/CacheNode.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <cmath>

namespace PN {

namespace {

// Amplitude decibels: -20 gives 0.1, and 6 gives about 1.995.
double FromDb(double db) { return std::pow(10.0, db / 20); }

// A saved vector of another length than the node's entries (its markers may
// have changed since): cut, or padded with its last entry, so that the sample
// provider never reads past it.
template <typename T>
void FitEntries(std::vector<T>& values, size_t entries, T pad)
{
    // An empty vector has no last entry to repeat, so the caller's pad stays: 0 for offsets and 1
    // for gains, which leave samples unchanged.
    if (!values.empty())
        pad = values.back();
    // Gains {0.5, 0.8} fitted to four entries become {0.5, 0.8, 0.8, 0.8}; fitted to one, {0.5}.
    values.resize(entries, pad);
}

} // namespace

NormalizeEffect::NormalizeEffect(const SoundEffectPtr& dependency, unsigned what, double level, int kind,
                                 bool hasMaxGain, double maxGain, bool hasMaxAtt, double maxAtt, bool hasMaxPeak,
                                 double maxPeak, bool useTruePeak, bool independentChannels,
                                 bool independentSections)
    : CachedSoundEffect(dependency, true, false), normalize_((what & Normalize) != 0),
      removeDC_((what & RemoveDC) != 0), kind_(kind), hasMaxGain_(hasMaxGain), maxGain_(maxGain),
      hasMaxAtt_(hasMaxAtt), maxAtt_(maxAtt), hasMaxPeak_(hasMaxPeak), maxPeak_(maxPeak), useTruePeak_(useTruePeak),
      independentChannels_(independentChannels), independentSections_(independentSections)
{
    // Has to come first: EntryCount() depends on the delimiters it finds.
    ComputeSections();
    offsets_ = std::make_shared<std::vector<float>>(EntryCount(), 0.0f);
    // Each entry starts as the target level, which ApplyMax later divides by the measured level: a
    // target of 0.5 over a peak of 0.8 gives a gain of 0.625.
    gains_ = MakeSharedGains(std::vector<double>(EntryCount(), level));
}

NormalizeEffect::NormalizeEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    // The key holds the on/off flag; the level itself is kept in the gains.
    value.Member("normalize-level").Get(normalize_);
    value.Member("remove-dc").Get(removeDC_);
    value.Member("found-max").Get(foundMax_);
    // Read into a local first, since the number of entries is unknown until ComputeSections has
    // run.
    std::vector<float> offsets;
    {
        const Serial::MyConstValue saved = value.Member("offsets");
        offsets.resize(saved.Size());
        for (size_t i = 0; i < offsets.size(); ++i)
            saved.Element(i).Get(offsets[i]);
    }
    // A save without these keys keeps the member defaults: sample peak, with no limits.
    if (value.HasMember("kind")) {
        value.Member("kind").Get(kind_);
        value.Member("has-max-gain").Get(hasMaxGain_);
        value.Member("max-gain").Get(maxGain_);
        value.Member("has-max-att").Get(hasMaxAtt_);
        value.Member("max-att").Get(maxAtt_);
        value.Member("has-max-peak").Get(hasMaxPeak_);
        value.Member("max-peak").Get(maxPeak_);
        value.Member("use-true-peak").Get(useTruePeak_);
    }
    value.GetOptional("independent-channels", independentChannels_);
    value.GetOptional("independent-sections", independentSections_);
    ComputeSections();
    std::vector<double> gains;
    if (value.HasMember("gains")) {
        const Serial::MyConstValue saved = value.Member("gains");
        gains.resize(saved.Size());
        for (size_t i = 0; i < gains.size(); ++i)
            saved.Element(i).Get(gains[i]);
    } else {
        // A save with a single gain: it is spread over every channel and section.
        double gain = 1;
        value.Member("gain").Get(gain);
        gains.assign(EntryCount(), gain);
    }
    FitEntries(offsets, EntryCount(), 0.0f);
    FitEntries(gains, EntryCount(), 1.0);
    offsets_ = std::make_shared<std::vector<float>>(std::move(offsets));
    gains_ = MakeSharedGains(gains);
}

NormalizeEffect::~NormalizeEffect()
{
    // The scan calls back into this node: it ends before the node does.
    maxFinder_.reset();
}

void NormalizeEffect::ComputeSections()
{
    sectionDelimiters_.clear();
    // With no delimiters the whole sound is one section.
    if (!independentSections_ || !Dependency())
        return;
    // A marker at the start or at or past the end delimits nothing: it would
    // make a section without frames, or one that the scan never completes.
    // (A length not known yet bounds nothing: the scan completes a section
    // where the data ends.)
    const SampleTime frames = MCCacheMaxFrameCount(Dependency()->GetPreviewCache());
    // With 1000 frames, markers at 0, 500, 500 and 1000 leave 500 twice, and once after the steps
    // below: two sections.
    for (const Marker& marker : Dependency()->GetMarkers().List())
        if (!marker.IsSpeech() && marker.Position() > 0 && (frames <= 0 || marker.Position() < frames))
            sectionDelimiters_.push_back(marker.Position());
    // The amplifier needs them ascending; markers may share a position.
    std::sort(sectionDelimiters_.begin(), sectionDelimiters_.end());
    // unique drops only neighbouring duplicates, so it relies on the sort; a repeated delimiter
    // would make a section without frames.
    sectionDelimiters_.erase(std::unique(sectionDelimiters_.begin(), sectionDelimiters_.end()),
                             sectionDelimiters_.end());
}

// Two delimiters make three sections, so a stereo node has six entries.
size_t NormalizeEffect::EntryCount() const { return size_t(ChannelCount()) * (sectionDelimiters_.size() + 1); }

// In a stereo node, section 1, channel 0 is entry 2. Neither index is checked, and before a scan
// is applied the value is the target level.
double NormalizeEffect::Gain(int section, int channel) const
{
    return (*gains_)[size_t(section) * size_t(ChannelCount()) + size_t(channel)].load();
}

float NormalizeEffect::Offset(int section, int channel) const
{
    return (*offsets_)[size_t(section) * size_t(ChannelCount()) + size_t(channel)];
}

void NormalizeEffect::DoStartProcessing(const Observer& observer)
{
    // Kept for the length of the scan; FoundMax passes it on to the base class.
    observer_ = observer;
    // ApplyMax divides the gains in place, so scanning again would divide a finished gain by the
    // level a second time.
    if (foundMax_) {
        CachedSoundEffect::DoStartProcessing(observer);
        return;
    }
    // A finder left behind by DoStopProcessing is started again, not replaced.
    if (!maxFinder_)
        maxFinder_ = MakeMaxFinder([this](const MaxFinderResult& result) { FoundMax(result); });
    maxFinder_->Start();
}

void NormalizeEffect::DoStopProcessing()
{
    // While a finder exists the base class has not begun filling, because FoundMax drops the
    // finder before starting it. Stopping the scan is therefore enough.
    if (maxFinder_) {
        maxFinder_->Stop();
        return;
    }
    CachedSoundEffect::DoStopProcessing();
}

void NormalizeEffect::FoundMax(const MaxFinderResult& result)
{
    // The finder's thread has ended: the posted call runs after its last chunk.
    maxFinder_.reset();
    // Comes before the filling starts, or the cache file would be rendered with the target level
    // as its gain.
    ApplyMax(result);
    Observer observer;
    observer.swap(observer_);
    CachedSoundEffect::DoStartProcessing(observer);
}

bool NormalizeEffect::DoPrepareToReadAsProcessed()
{
    if (maxFinder_ || FillingHasFailed())
        return false;
    // The callback is empty because ScanHere returns its result directly.
    ApplyMax(MakeMaxFinder({})->ScanHere());
    return true;
}

std::unique_ptr<MaxFinder> NormalizeEffect::MakeMaxFinder(boost::function<void(const MaxFinderResult&)> callback) const
{
    AlreadyBuilt built;
    // True peaks are asked for only when the kind or the peak limit uses them.
    const bool truePeak = kind_ == TruePeak || (hasMaxPeak_ && useTruePeak_);
    return std::make_unique<MaxFinder>(Dependency()->BuildSoundData(built, false), sectionDelimiters_, kind_, truePeak,
                                       std::move(callback));
}

void NormalizeEffect::ApplyMax(const MaxFinderResult& resultOrg)
{
    const size_t cc = size_t(ChannelCount());
    PN_ASSERT(resultOrg.size() == cc * (sectionDelimiters_.size() + 1))
        .Value("resultOrg.size()", resultOrg.size())
        .Value("cc", cc)
        .Value("sectionDelimiters_.size()", sectionDelimiters_.size());
    MaxFinderResult result = resultOrg;
    // Keeps the loops below within gains_ and offsets_, which are indexed by the same e.
    result.resize(EntryCount());
    foundMax_ = true;

    // A mean of 0.02 gives an offset of -0.02. This precedes the merging of channels below, so
    // each channel keeps its own offset even when all share one gain.
    if (removeDC_)
        for (size_t e = 0; e < result.size(); ++e)
            (*offsets_)[e] = float(-result[e].mean);

    std::vector<std::atomic<double>>& gains = *gains_;
    if (normalize_) {
        // Linked channels get one common measurement per section and so one gain, which preserves
        // their balance. Peaks take the extreme, while mean squares and loudness are added: 0.01
        // and 0.03 make 0.04, an RMS of 0.2.
        if (!independentChannels_ && cc > 0)
            for (size_t s = 0; s * cc < result.size(); ++s) {
                ChannelInfo all = result[s * cc];
                double means = all.mean;
                for (size_t c = 1; c < cc; ++c) {
                    const ChannelInfo& one = result[s * cc + c];
                    all.min = std::min(all.min, one.min);
                    all.max = std::max(all.max, one.max);
                    all.truePeak = std::max(all.truePeak, one.truePeak);
                    means += one.mean;
                    all.meanSquare += one.meanSquare;
                    all.loudness += one.loudness;
                }
                all.mean = means / double(cc);
                for (size_t c = 0; c < cc; ++c)
                    result[s * cc + c] = all;
            }
        for (size_t e = 0; e < result.size(); ++e) {
            const ChannelInfo& info = result[e];
            // The larger excursion on either side of zero: -0.9 and 0.6 give 0.9.
            const double peak = std::max(-double(info.min), double(info.max));
            // Stays negative for an unknown kind, which matches neither branch below and leaves
            // the gain at the target level, limits aside.
            double m = -1;
            switch (kind_) {
            case SamplePeak: m = peak; break;
            case RMS: m = std::sqrt(info.meanSquare); break;
            // Loudness is a power, so its root compares with the linear target: 0.01 gives 0.1,
            // and a target of 0.2 then a gain of 2.
            case Loudness: m = std::sqrt(double(float(info.loudness))); break;
            case TruePeak: m = info.truePeak; break;
            default: break;
            }
            double gain = gains[e].load();
            // Nothing measured (silence, or loudness under the gate or over
            // less than one 400 ms block) leaves the section as it is: a gain
            // of 0 would silence what was there.
            if (m > 0 && std::isfinite(m))
                gain /= m;
            else if (m == 0)
                gain = 1;
            // The limits apply in this order, so a later one overrides an earlier one and the peak
            // limit has the last word.
            if (hasMaxGain_)
                gain = std::min(gain, FromDb(maxGain_));
            // A lower bound on the gain, so an attenuation limit is a negative number: -12 dB
            // keeps the gain at about 0.251 or more.
            if (hasMaxAtt_)
                gain = std::max(gain, FromDb(maxAtt_));
            // For the two peak kinds the target already sets the peak. Otherwise a limit of -6 dB
            // (0.501) over a peak of 0.8 caps the gain at about 0.63.
            if (hasMaxPeak_ && (kind_ == RMS || kind_ == Loudness)) {
                const double p = useTruePeak_ ? double(info.truePeak) : peak;
                if (p > 0)
                    gain = std::min(gain, FromDb(maxPeak_) / p);
            }
            gains[e].store(gain);
        }
    } else {
        // The entries still hold the level given at construction; a gain of 1 lets the offset act
        // alone.
        for (auto& g : gains)
            g.store(1.0);
    }
}

SoundDataPtr NormalizeEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<SoundAmplifier>(Dependency()->BuildSoundData(built, player), offsets_, gains_,
                                            sectionDelimiters_);
}

void NormalizeEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("normalize");
    value.Member("normalize-level").Set(normalize_);
    value.Member("remove-dc").Set(removeDC_);
    value.Member("found-max").Set(foundMax_);
    value.Member("kind").Set(kind_);
    value.Member("has-max-gain").Set(hasMaxGain_);
    value.Member("max-gain").Set(maxGain_);
    value.Member("has-max-att").Set(hasMaxAtt_);
    value.Member("max-att").Set(maxAtt_);
    value.Member("has-max-peak").Set(hasMaxPeak_);
    value.Member("max-peak").Set(maxPeak_);
    value.Member("use-true-peak").Set(useTruePeak_);
    value.Member("independent-channels").Set(independentChannels_);
    value.Member("independent-sections").Set(independentSections_);
    Serial::MyValue offsets = value.Member("offsets");
    offsets.SetArraySize(offsets_->size());
    for (size_t i = 0; i < offsets_->size(); ++i)
        offsets.Element(i).Set((*offsets_)[i]);
    // Saved as they stand: before a scan these are target levels, and with found-max false the
    // restored node can still scan and divide them.
    Serial::MyValue gains = value.Member("gains");
    gains.SetArraySize(gains_->size());
    for (size_t i = 0; i < gains_->size(); ++i)
        gains.Element(i).Set((*gains_)[i].load());
}

} // namespace PN
