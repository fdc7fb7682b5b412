/*
 * Keeps the main thread's lists of sources and destinations, turns each change into a new snapshot
 * and mixes audio from that snapshot on the device callback. The editing methods change the lists
 * and then call Reconfigure, which builds a snapshot, drops it if the audio thread would see no
 * difference, and otherwise hands it over through Publish. The back end's callback cuts its
 * buffers into slices; each slice loads the published snapshot, feeds the destinations, then sums
 * the sources into the output. Without a back end the lists still change, and SetImpl publishes
 * them once one arrives.
 */
#include "AudioIO/AudioStreamer.h"

#include "AudioIO/GlobalPlayerGain.h"
#include "AudioIO/StreamErrorState.h"
#include "AudioIO/StreamSnapshot.h"
#include "SoundFile/FrameRateConverter.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <boost/make_shared.hpp>

namespace PN {
namespace {

// Shared by all streamers, so a destination keeps a unique id when MoveDests puts it into another
// streamer's list.
std::atomic<int> gLastDestId{0};

// The upper limit is the size of the index array on ProcessSlice's stack; a wider entry would
// write past its end.
void CheckEntryChannels(int channels)
{
    if (channels < 1 || channels > AudioStreamer::kMaxEntryChannels)
        throw std::invalid_argument("An audio stream entry needs 1 to " +
                                    std::to_string(AudioStreamer::kMaxEntryChannels) + " channels, not " +
                                    std::to_string(channels) + ".");
}

// Formats one entry for the log, such as "44100/2ch". With 17 significant digits, two rates that
// differ only slightly still print differently.
std::string RateAndChannels(double rate, int channels)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g/%dch", rate, channels);
    return text;
}

// Takes the capacity, so the whole allocation is covered. Call it only once the vector has its
// final size, because growing it would move the storage away from the hinted address.
template <typename T>
void HintVector(PlatformMemoryRegions& hints, const std::vector<T>& v)
{
    PlatformMemoryHint(hints, v.data(), v.capacity() * sizeof(T));
}

} // namespace

// Compares only what changes the audio result. Sources compare by pointer, so a new rate converter
// counts as a change even when the source list is the same. Destinations compare by id, since
// their callbacks cannot be compared and the streamer does not edit a destination's format after
// adding it.
bool StreamSnapshot::Same(const StreamSnapshot& other) const
{
    if (sources != other.sources || effectiveSources != other.effectiveSources || gains != other.gains ||
        inputMap != other.inputMap || outputMap != other.outputMap || dests.size() != other.dests.size())
        return false;
    for (size_t i = 0; i < dests.size(); ++i)
        if (dests[i].id != other.dests[i].id)
            return false;
    return true;
}

AudioStreamer::AudioStreamer()
{
    PlatformMemoryHint(memoryHints_, this, sizeof(*this));
}

// The back end goes first, while the snapshot and the semaphore its callback uses still exist.
// Left to member destruction, the snapshot would be freed before the back end, as it is declared
// later.
AudioStreamer::~AudioStreamer()
{
    if (impl_ && impl_->IsActive())
        impl_->Stop();
    impl_.reset();
}

// Matches by object identity and returns -1 when absent. The index is valid for gains_,
// errorStates_ and stats_ too, since the four lists run in parallel.
int AudioStreamer::FindSource(const SoundSource* source) const
{
    for (size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i].get() == source)
            return int(i);
    return -1;
}

void AudioStreamer::AddSource(SoundSourcePtr source, StreamErrorCallback onError, boost::function<void()> onEnd)
{
    if (FindSource(source.get()) >= 0) {
        PN_LOG_ERROR << "Source already present";
        return;
    }
    // Checked before any list is touched, so a throw leaves the four parallel lists at equal
    // length. The source must not be null.
    CheckEntryChannels(source->ChannelCount());
    sources_.push_back(std::move(source));
    gains_.push_back(1.0);
    errorStates_.push_back(boost::make_shared<StreamErrorState>(std::move(onError), std::move(onEnd)));
    stats_.push_back(boost::make_shared<StreamSourceStats>());
    Reconfigure();
}

void AudioStreamer::RemoveSource(const SoundSourcePtr& source)
{
    boost::shared_ptr<StreamSourceStats> stats;
    const int i = FindSource(source.get());
    if (i >= 0) {
        // Reports are switched off before the entry leaves the lists, as a callback still using
        // the old snapshot can fail or reach the source's end until Reconfigure has published the
        // new one.
        errorStates_[i]->DisableReports();
        // Keeps the statistics alive past the erase below and the release of the old snapshot, for
        // the log lines at the end.
        stats = stats_[i];
        sources_.erase(sources_.begin() + i);
        gains_.erase(gains_.begin() + i);
        errorStates_.erase(errorStates_.begin() + i);
        stats_.erase(stats_.begin() + i);
    }
    // After this no callback reads the removed source, so its statistics are final.
    Reconfigure();
    if (!stats || stats->frames == 0)
        return;
    // Stays as it is for a peak of 0, whose logarithm is not finite. A peak of 0.5 gives 20 *
    // log10(0.5), printed as "-6.0 dB".
    char peak[32] = "-inf dB";
    if (stats->peak > 0)
        std::snprintf(peak, sizeof peak, "%.1f dB", 20 * std::log10(stats->peak));
    PN_LOG_INFO << "Source stopped after " << stats->frames << " frames, peak " << peak;
    // The limit is about -90 dB. The peak is taken before the gains are applied, so a source
    // turned down to gain 0 does not count as silent.
    if (stats->frames >= 88200 && stats->peak < 3.16e-5)
        PN_LOG_WARN << "The source rendered only silence";
    if (stats->timelineGaps != 0)
        PN_LOG_WARN << "Device timeline gaps during playback: " << stats->timelineGaps << ", " << stats->gapFrames
                    << " frames";
}

// The gain is a linear factor. It reaches the audio thread in a new snapshot instead of being
// written into the one being read; an unchanged gain or an unknown source alters nothing in the
// lists.
void AudioStreamer::SetSourceGain(const SoundSourcePtr& source, double gain)
{
    const int i = FindSource(source.get());
    if (i >= 0)
        gains_[i] = gain;
    Reconfigure();
}

int AudioStreamer::AddDest(StreamDestCallback callback, int channelCount, double sampleRate,
                           StreamErrorCallback onError, bool deviceOrder, StreamErrorCallback onRateChange)
{
    CheckEntryChannels(channelCount);
    StreamDest dest;
    dest.callback = std::move(callback);
    dest.channelCount = channelCount;
    dest.sampleRate = sampleRate;
    dest.id = ++gLastDestId;
    dest.deviceOrder = deviceOrder;
    dest.errorState = boost::make_shared<StreamErrorState>(std::move(onError), boost::function<void()>(),
                                                           std::move(onRateChange));
    dests_.push_back(std::move(dest));
    // Also checks the expected rate at once: a destination that wants another rate than the open
    // stream's is put into the error state here.
    Reconfigure();
    return dests_.back().id;
}

void AudioStreamer::RemoveDest(int id)
{
    auto found = std::find_if(dests_.begin(), dests_.end(), [id](const StreamDest& d) { return d.id == id; });
    if (found == dests_.end()) {
        PN_LOG_ERROR << "Dest not found";
        return;
    }
    found->errorState->DisableReports();
    dests_.erase(found);
    Reconfigure();
}

void AudioStreamer::MoveDests(AudioStreamer& other)
{
    // Moving a list onto itself would append to the vector while the loop walks it.
    if (&other == this)
        return;
    for (auto& dest : other.dests_)
        dests_.push_back(std::move(dest));
    other.dests_.clear();
    // The giving streamer publishes first, so its audio thread has let go of the callbacks before
    // this streamer's thread can start calling them.
    other.Reconfigure();
    Reconfigure();
}

// ProcessSlice skips errored destinations, so this also ends their callbacks without removing them
// from the list.
void AudioStreamer::SetDestsError(const std::string& text)
{
    for (const auto& dest : dests_)
        dest.errorState->SetError(text);
}

void AudioStreamer::SetChannelMaps(const std::vector<int>& inputMap, const std::vector<int>& outputMap)
{
    if (inputMap == inputMap_ && outputMap == outputMap_)
        return;
    inputMap_ = inputMap;
    outputMap_ = outputMap;
    Reconfigure();
}

// The order matters: the old back end is gone before the new one is taken, and the process
// function is bound before Reconfigure builds a snapshot for the new rate and channel counts. The
// stream is not started here; that is left to Start.
void AudioStreamer::SetImpl(std::unique_ptr<AudioStreamerImpl> impl)
{
    ResetImpl();
    impl_ = std::move(impl);
    if (impl_) {
        // The counts are fixed once the stream is open, so the callback need not
        // look at the back end at all.
        const int in = impl_->InputChannels(), out = impl_->OutputChannels();
        impl_->SetProcess([this, in, out](const float* input, float* output, int frames, int lostFrames) {
            ProcessWith(in, out, input, output, frames, lostFrames);
        });
    }
    Reconfigure();
}

void AudioStreamer::ResetImpl()
{
    if (!impl_)
        return;
    if (impl_->IsActive())
        impl_->Stop();
    impl_.reset();
}

void AudioStreamer::Start(bool flag)
{
    if (!impl_)
        throw std::runtime_error("No audio streamer impl.");
    if (!impl_->IsActive())
        impl_->Start(flag);
}

void AudioStreamer::Stop()
{
    if (impl_ && impl_->IsActive())
        impl_->Stop();
}

bool AudioStreamer::IsActive() const
{
    return impl_ && impl_->IsActive();
}

bool AudioStreamer::HasWork() const
{
    return impl_ && ((impl_->OutputChannels() > 0 && !sources_.empty()) ||
                     (impl_->InputChannels() > 0 && !dests_.empty()));
}

double AudioStreamer::SampleRate() const
{
    return impl_ ? impl_->SampleRate() : 0;
}

int AudioStreamer::InputChannelCount() const
{
    return impl_ ? impl_->InputChannels() : 0;
}

int AudioStreamer::OutputChannelCount() const
{
    return impl_ ? impl_->OutputChannels() : 0;
}

// For a 2-channel device, {1, 5, 0} gives {1, 0} and {7} falls back to {0, 1}. The result is empty
// only for a device without channels, so ProcessSlice may divide by its size once it has checked
// the channel count.
std::vector<int> AudioStreamer::UsedChannels(const std::vector<int>& map, int channelCount)
{
    std::vector<int> used;
    for (int c : map)
        if (c >= 0 && c < channelCount)
            used.push_back(c);
    if (used.empty())
        for (int c = 0; c < channelCount; ++c)
            used.push_back(c);
    return used;
}

std::vector<int> AudioStreamer::UsedInputChannels() const
{
    return UsedChannels(inputMap_, InputChannelCount());
}

// Needs a back end. All allocation for the audio path happens here on the main thread, including
// the scratch buffers that ProcessSlice fills.
std::unique_ptr<StreamSnapshot> AudioStreamer::BuildSnapshot() const
{
    auto snapshot = std::make_unique<StreamSnapshot>();
    snapshot->sources = sources_;
    // Null slots mark the sources for which no earlier converter or source could be reused; the
    // second loop fills them.
    snapshot->effectiveSources.resize(sources_.size());
    snapshot->dests = dests_;
    snapshot->gains = gains_;
    snapshot->errorStates = errorStates_;
    snapshot->stats = stats_;
    const double rate = impl_->SampleRate();

    // A running rate converter keeps its state across rebuilds at one device rate.
    if (current_ && !current_->effectiveSources.empty() && current_->effectiveSources.back()->FrameRate() == rate) {
        // Matches by source pointer and not by index, since removals shift the positions. Starting
        // a fresh converter on each rebuild would disturb a playing source whenever an unrelated
        // entry or gain changed.
        for (size_t i = 0; i < sources_.size(); ++i)
            for (size_t j = 0; j < current_->sources.size(); ++j)
                if (current_->sources[j] == sources_[i])
                    snapshot->effectiveSources[i] = current_->effectiveSources[j];
    }
    for (size_t i = 0; i < sources_.size(); ++i)
        if (!snapshot->effectiveSources[i])
            snapshot->effectiveSources[i] = sources_[i]->FrameRate() == rate
                                                ? sources_[i]
                                                : std::make_shared<FrameRateConverter>(sources_[i], rate, true);

    if (impl_->OutputChannels() > 0) {
        int widest = 0;
        for (const auto& s : sources_)
            widest = std::max(widest, s->ChannelCount());
        // One buffer serves all sources in turn, so it is sized for the widest: with at most 2
        // channels, 4096 * 2 = 8192 floats.
        snapshot->sourceBuffer.assign(size_t(kMaxSliceFrames) * widest, 0.0f);
    }
    if (impl_->InputChannels() > 0) {
        int widest = 0;
        for (const auto& d : dests_)
            widest = std::max(widest, d.channelCount);
        snapshot->destBuffer.assign(size_t(kMaxSliceFrames) * widest, 0.0f);
    }
    snapshot->inputMap = UsedChannels(inputMap_, impl_->InputChannels());
    snapshot->outputMap = UsedChannels(outputMap_, impl_->OutputChannels());

    // Done last, when no vector will be resized again. Passing the unique_ptr on does not move the
    // snapshot, so the addresses stay right.
    auto& hints = snapshot->memoryHints;
    PlatformMemoryHint(hints, snapshot.get(), sizeof(StreamSnapshot));
    HintVector(hints, snapshot->sources);
    HintVector(hints, snapshot->effectiveSources);
    HintVector(hints, snapshot->dests);
    HintVector(hints, snapshot->gains);
    HintVector(hints, snapshot->errorStates);
    HintVector(hints, snapshot->stats);
    HintVector(hints, snapshot->sourceBuffer);
    HintVector(hints, snapshot->destBuffer);
    HintVector(hints, snapshot->inputMap);
    HintVector(hints, snapshot->outputMap);
    return snapshot;
}

void AudioStreamer::Reconfigure()
{
    if (!impl_)
        return;
    const double rate = impl_->SampleRate();
    for (const auto& dest : dests_) {
        // Differences below 1 Hz pass, so 47999.5 against 48000 is accepted while 48000 against
        // 44100 is an error. Destinations already errored are left out, so a later rebuild does
        // not replace their first message.
        if (dest.sampleRate > 0 && !dest.errorState->IsErrored() && std::fabs(dest.sampleRate - rate) >= 1) {
            char text[128];
            std::snprintf(text, sizeof text, "The input sample rate changed from %g to %g Hz.", dest.sampleRate, rate);
            dest.errorState->SetError(text, true);
        }
    }

    std::unique_ptr<StreamSnapshot> snapshot = BuildSnapshot();
    // Dropping an equal snapshot spares the hand-off and a possible wait for the audio thread. The
    // rate check above has already run by then, as error states are shared with the published
    // snapshot and need no new one.
    if (current_ && current_->Same(*snapshot))
        return;

    std::string sourcesText, destsText;
    for (const auto& s : sources_)
        sourcesText += (sourcesText.empty() ? "" : " ") + RateAndChannels(s->FrameRate(), s->ChannelCount());
    for (const auto& d : dests_)
        destsText += (destsText.empty() ? "" : " ") + RateAndChannels(d.sampleRate, d.channelCount);
    PN_LOG_VERBOSE << "AudioStreamer::Reconfigure(), SampleRate(): " << rate << ", Sources: [" << sourcesText
                   << "], Dests: [" << destsText << "]";
    Publish(std::move(snapshot));
}

// The swap must come before the look at inFlight_. If a slice is running, it may hold the old
// snapshot, so its 1 becomes 2 and this thread waits for the post. If none is running, the next
// one sets inFlight_ before loading and so gets the new pointer. Only then does resetting current_
// free the old snapshot.
void AudioStreamer::Publish(std::unique_ptr<StreamSnapshot> snapshot)
{
    StreamSnapshot* fresh = snapshot.release();
    published_.exchange(fresh);
    int running = 1;
    if (inFlight_.compare_exchange_strong(running, 2))
        wake_.Wait();
    current_.reset(fresh);
    ++publications_;
}

void AudioStreamer::Process(const float* input, float* output, int frames, int lostFrames)
{
    ProcessWith(InputChannelCount(), OutputChannelCount(), input, output, frames, lostFrames);
}

// Slices keep each pass within the scratch buffers: 10000 frames run as 4096, 4096 and 1808. Lost
// frames go to the first slice only, so a gap is counted once. Each slice loads the snapshot anew,
// so a change can take effect inside one callback and a publisher waits for one slice at most.
void AudioStreamer::ProcessWith(int inputChannels, int outputChannels, const float* input, float* output,
                                int frames, int lostFrames)
{
    int done = 0;
    while (done < frames) {
        const int slice = std::min(kMaxSliceFrames, frames - done);
        ProcessSlice(inputChannels, outputChannels, input ? input + size_t(done) * inputChannels : nullptr,
                     output ? output + size_t(done) * outputChannels : nullptr, slice, done == 0 ? lostFrames : 0);
        done += slice;
    }
}

void AudioStreamer::ProcessSlice(int inputChannels, int outputChannels, const float* input, float* output,
                                 int frames, int lostFrames)
{
    inFlight_.exchange(1);
    const StreamSnapshot* snapshot = published_.load();
    int index[kMaxEntryChannels];

    if (snapshot && inputChannels > 0 && input) {
        const int mapSize = int(snapshot->inputMap.size());
        for (const StreamDest& dest : snapshot->dests) {
            StreamErrorState& errorState = *dest.errorState;
            if (errorState.IsErrored())
                continue;
            const int channels = dest.channelCount;
            // A destination wider than the map wraps around: map {2, 3} feeds three channels from
            // 2, 3 and 2. In device order on a 2-channel device, the same three take 0, 1 and 1.
            for (int c = 0; c < channels; ++c)
                index[c] = dest.deviceOrder ? std::min(c, inputChannels - 1) : snapshot->inputMap[c % mapSize];
            // The snapshot is const to its readers, but its scratch buffers are rewritten for each
            // entry in turn.
            float* buffer = const_cast<float*>(snapshot->destBuffer.data());
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    buffer[size_t(f) * channels + c] = input[size_t(f) * inputChannels + index[c]];
            try {
                dest.callback(buffer, frames, lostFrames);
            } catch (const std::exception& e) {
                // An exception must not travel up into the device's callback. The failing entry is
                // marked and skipped from the next slice on, while the others carry on.
                errorState.SetError(e.what());
            } catch (...) {
                errorState.SetError("Unknown audio error");
            }
        }
    }

    if (outputChannels > 0 && output) {
        // Sources add to the output, so it has to start at zero. This also yields silence when
        // there is no snapshot and for frames a source does not deliver.
        std::fill(output, output + size_t(frames) * outputChannels, 0.0f);
        if (snapshot) {
            const int mapSize = int(snapshot->outputMap.size());
            float* buffer = const_cast<float*>(snapshot->sourceBuffer.data());
            for (size_t i = 0; i < snapshot->effectiveSources.size(); ++i) {
                StreamErrorState& errorState = *snapshot->errorStates[i];
                if (errorState.IsErrored())
                    continue;
                try {
                    SoundSource& source = *snapshot->effectiveSources[i];
                    const int n = source.GetSamples(buffer, frames);
                    if (n < frames && errorState.HasEndCallback())
                        errorState.TriggerEnd();
                    StreamSourceStats& stats = *snapshot->stats[i];
                    const int k = source.ChannelCount();
                    // A gap before the source has delivered its first frames is not held against
                    // it.
                    if (lostFrames != 0 && stats.frames != 0) {
                        ++stats.timelineGaps;
                        stats.gapFrames += lostFrames;
                    }
                    double peak = stats.peak;
                    for (size_t s = 0, total = size_t(n) * k; s < total; ++s)
                        peak = std::max(peak, double(std::fabs(buffer[s])));
                    stats.peak = peak;
                    stats.frames += n;
                    // At least two indices are filled, since a mono source also needs the second
                    // one. With map {4, 5} it plays on channels 4 and 5.
                    const int entries = std::max(k, 2);
                    for (int j = 0; j < entries; ++j)
                        index[j] = snapshot->outputMap[j % mapSize];
                    const double gain = snapshot->gains[i];
                    // A mono source is heard on the second mapped channel as well.
                    const bool monoOnBoth = k == 1 && outputChannels >= 2;
                    for (int f = 0; f < n; ++f) {
                        float* out = output + size_t(f) * outputChannels;
                        const float* in = buffer + size_t(f) * k;
                        for (int c = 0; c < k; ++c)
                            out[index[c]] = float(double(out[index[c]]) + gain * double(in[c]));
                        if (monoOnBoth)
                            out[index[1]] = float(double(out[index[1]]) + gain * double(in[0]));
                    }
                } catch (const std::exception& e) {
                    errorState.SetError(e.what());
                } catch (...) {
                    errorState.SetError("Unknown audio error");
                }
            }
        }
        const double globalGain = GlobalPlayerGain();
        // Applied once to the finished mix, after the sources' own gains; a factor of exactly 1
        // skips the pass.
        if (globalGain != 1.0)
            for (size_t s = 0, total = size_t(frames) * outputChannels; s < total; ++s)
                output[s] = float(double(output[s]) * globalGain);
    }

    // Finding 2 here means a publisher turned the 1 into a 2 and is waiting. This must stay the
    // last step, as the snapshot may be freed right after it.
    if (inFlight_.exchange(0) == 2)
        wake_.Post();
}

} // namespace PN
