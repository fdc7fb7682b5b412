#pragma once
// The mixer of one audio stream. Sources are pulled, scaled by their gains and
// summed into the device's output channels; destinations receive the device's
// input channels. Everything but Process runs on the main thread; the audio
// thread reads only an immutable snapshot that the main thread publishes, so
// the audio path neither locks nor allocates.
//
//   streamer.AddSource(player, onError, onEnd);         // main thread
//   int id = streamer.AddDest(record, 2, 48000, onError, false, onRateChange);
//   streamer.SetImpl(std::move(backEnd));               // the back end calls Process

#include "AudioIO/AudioStreamerImpl.h"
#include "Utils/RTEntry.h"
#include "SoundFile/SoundSource.h"
#include "Utils/PlatformUtils.h"
#include "Utils/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace PN {

class StreamErrorState;
struct StreamSnapshot;

using StreamErrorCallback = boost::function<void(const std::string& message)>;
using StreamDestCallback = boost::function<void(const float* frames, int frameCount, int lostFrames)>;

struct StreamDest {
    StreamDestCallback callback;
    int channelCount = 0;
    double sampleRate = 0; // what the destination expects; 0 takes any
    int id = 0;            // unique in the process, from 1
    // Destination channel i takes device channel i (the last one beyond the
    // device's count) instead of going through the input channel map.
    bool deviceOrder = false;
    boost::shared_ptr<StreamErrorState> errorState;
};

// Written by the audio thread while the source is listed; read after removal.
struct StreamSourceStats {
    double peak = 0;
    std::int64_t frames = 0;
    std::int64_t timelineGaps = 0;
    std::int64_t gapFrames = 0;
};

class AudioStreamer {
public:
    static constexpr int kMaxSliceFrames = 4096;
    // Channels a source or destination may have: the audio thread keeps its
    // channel index lists on the stack.
    static constexpr int kMaxEntryChannels = 256;

    AudioStreamer();
    ~AudioStreamer();
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // A source already present is logged and ignored. Throws std::invalid_argument
    // for a source of no or more than kMaxEntryChannels channels.
    void AddSource(SoundSourcePtr source, StreamErrorCallback onError, boost::function<void()> onEnd);
    void RemoveSource(const SoundSourcePtr& source);
    void SetSourceGain(const SoundSourcePtr& source, double gain);

    // Returns the destination's id. Throws std::invalid_argument as AddSource does.
    int AddDest(StreamDestCallback callback, int channelCount, double sampleRate, StreamErrorCallback onError,
                bool deviceOrder, StreamErrorCallback onRateChange);
    void RemoveDest(int id);
    // Takes every destination of `other`, in order.
    void MoveDests(AudioStreamer& other);
    bool HasDests() const { return !dests_.empty(); }
    void SetDestsError(const std::string& text);

    void SetChannelMaps(const std::vector<int>& inputMap, const std::vector<int>& outputMap);
    // As set, not resolved against the device.
    const std::vector<int>& InputChannelMap() const { return inputMap_; }
    const std::vector<int>& OutputChannelMap() const { return outputMap_; }

    // Stops and deletes the old back end, takes the new one and binds it to Process.
    void SetImpl(std::unique_ptr<AudioStreamerImpl> impl);
    // Stops and deletes the back end; sources, destinations and the published
    // snapshot stay.
    void ResetImpl();
    bool HasImpl() const { return impl_ != nullptr; }
    AudioStreamerImpl* Impl() const { return impl_.get(); }

    // Throws std::runtime_error "No audio streamer impl." without a back end.
    void Start(bool flag);
    void Stop();
    bool IsActive() const;
    // A back end with output channels and a source, or input channels and a destination.
    bool HasWork() const;
    double SampleRate() const;
    int InputChannelCount() const;
    int OutputChannelCount() const;
    static constexpr int MaxSliceFrames() { return kMaxSliceFrames; }

    std::vector<int> UsedInputChannels() const;
    // The entries of `map` that are channels of an n-channel device, in order and
    // with repeats; all n channels when none is.
    static std::vector<int> UsedChannels(const std::vector<int>& map, int channelCount);

    // Publishes a snapshot of the current lists for the back end (nothing without
    // one, or when nothing the audio thread sees has changed).
    void Reconfigure();

    // Audio thread: one callback's buffers of the back end's channel counts.
    PN_RT_ENTRY void Process(const float* input, float* output, int frames, int lostFrames);

    // Snapshots published so far.
    int PublicationCount() const { return publications_; }

private:
    std::unique_ptr<StreamSnapshot> BuildSnapshot() const;
    void Publish(std::unique_ptr<StreamSnapshot> snapshot);
    int FindSource(const SoundSource* source) const;
    PN_RT_ENTRY void ProcessWith(int inputChannels, int outputChannels, const float* input, float* output,
                                 int frames, int lostFrames);
    PN_RT_ENTRY void ProcessSlice(int inputChannels, int outputChannels, const float* input, float* output,
                                  int frames, int lostFrames);

    std::vector<int> inputMap_;
    std::vector<int> outputMap_;
    std::vector<StreamDest> dests_;
    std::vector<SoundSourcePtr> sources_;
    std::vector<double> gains_;
    std::vector<boost::shared_ptr<StreamErrorState>> errorStates_;
    std::vector<boost::shared_ptr<StreamSourceStats>> stats_;
    std::unique_ptr<AudioStreamerImpl> impl_;
    std::unique_ptr<StreamSnapshot> current_;
    // The hand-off to the audio thread: it sets inFlight_ to 1 before loading
    // published_ and back to 0 when done; a publisher that swaps published_ and
    // then turns a 1 into a 2 waits on wake_ until that callback is done, so no
    // snapshot is freed while a callback may read it.
    std::atomic<StreamSnapshot*> published_{nullptr};
    std::atomic<int> inFlight_{0};
    MySemaphore wake_{0};
    int publications_ = 0;
    PlatformMemoryRegions memoryHints_;
};

} // namespace PN
