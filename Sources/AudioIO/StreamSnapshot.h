#pragma once
// What the audio thread of an AudioStreamer reads: an immutable copy of the
// lists, with buffers sized beforehand. Private to the streamer.

#include "AudioIO/AudioStreamer.h"

#include <vector>

namespace PN {

struct StreamSnapshot {
    std::vector<SoundSourcePtr> sources;
    // Each the source itself or a rate converter to the back end's rate.
    std::vector<SoundSourcePtr> effectiveSources;
    std::vector<StreamDest> dests;
    std::vector<double> gains;
    std::vector<boost::shared_ptr<StreamErrorState>> errorStates;
    std::vector<boost::shared_ptr<StreamSourceStats>> stats;
    std::vector<float> sourceBuffer; // kMaxSliceFrames × the widest source
    std::vector<float> destBuffer;   // kMaxSliceFrames × the widest destination
    std::vector<int> inputMap;       // resolved against the device
    std::vector<int> outputMap;
    PlatformMemoryRegions memoryHints;

    // Nothing the audio thread sees differs.
    bool Same(const StreamSnapshot& other) const;
};

} // namespace PN
