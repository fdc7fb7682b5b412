#pragma once
// The computed samples of a node whose cache file is not complete, for readers
// other than the player (exporters, analyses, the scripts). The frames the file
// already holds are read from it; the others are computed on the spot from
// the node's computing data. A streaming node cannot compute frames out of
// order: reading its missing frames fails with the reason, unless the node
// has finished and the frames are silence by right (the source ended early).
//
// Without this, such a read would give the zeros of the unwritten part of the
// file and an export would write silence without a word.

#include "SoundFile/SoundCacheFile.h"
#include "SoundFile/SoundData.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace PN {

class UnfinishedCacheData : public SoundData {
public:
    // Why the frames past the written ones cannot be read; empty when they are silence.
    using MissingReason = std::function<std::string()>;

    // `computing` (null for a streaming node) has the same frame counts.
    UnfinishedCacheData(const SoundCacheFile& file, const std::vector<SampleTime>& frameCounts,
                        SoundDataPtr computing, MissingReason reason);

protected:
    // Throws std::runtime_error with the reason for frames it cannot give.
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr FileData(SampleTime written);

    SoundCacheFile file_;
    SoundDataPtr computing_;
    MissingReason reason_;
    std::mutex mutex_;      // fileData_ and fileFrames_
    SoundDataPtr fileData_; // reads the first fileFrames_ frames of the file
    SampleTime fileFrames_ = -1;
};

} // namespace PN
