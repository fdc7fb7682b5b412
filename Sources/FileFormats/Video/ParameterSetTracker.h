#pragma once
// Follows which codec configuration (extradata-form parameter sets: VPS, SPS,
// PPS) each video packet of a source depends on. Index 0 is always the
// stream's own extradata; later configurations get the next free index, and
// identical bytes always come back to the same index.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace PN {

using ParameterSetBytes = std::vector<uint8_t>;

class ParameterSetTracker {
public:
    explicit ParameterSetTracker(const AVCodecParameters* parameters);
    virtual ~ParameterSetTracker();
    ParameterSetTracker(const ParameterSetTracker&) = delete;
    ParameterSetTracker& operator=(const ParameterSetTracker&) = delete;

    // The index of the configuration the packet depends on; it becomes the current one.
    virtual int TrackPacket(const AVPacket* packet) = 0;
    // A seek to `target` (stream ticks) is about to be read from.
    virtual void OnSeek(int64_t target);
    // Whether packets can switch to another configuration at all.
    virtual bool MayChange() const = 0;
    // Whether the first video packet must be shown right after opening (its
    // configuration may differ from the stream's extradata).
    virtual bool WantsFirstPacket() const;

    // The index of identical bytes, else a new usable entry's.
    int AddParameterSet(const uint8_t* data, size_t size);
    const ParameterSetBytes& ParameterSet(int index) const { return sets_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(sets_.size()); }
    bool IsUsable(int index) const { return usable_.at(static_cast<size_t>(index)); }
    void SetUsable(int index, bool usable) { usable_.at(static_cast<size_t>(index)) = usable; }
    int Current() const { return current_; }

    // Before decoding: gives the packet the configuration's bytes as
    // new-extradata side data when it differs from the last one given.
    void AttachParameterSet(AVPacket* packet, int index);

protected:
    int current_ = 0;

private:
    std::vector<ParameterSetBytes> sets_;
    std::vector<bool> usable_;
    int lastAttached_ = 0;
};

// The kind the input needs: sample descriptions for FFmpeg's MP4/MOV demuxer,
// in-band parameter sets for Annex B HEVC, fixed otherwise.
std::unique_ptr<ParameterSetTracker> MakeParameterSetTracker(const AVFormatContext* format, const AVStream* stream);

// HEVC parameter-set units (VPS, SPS, PPS, without start codes) of an Annex B buffer.
std::vector<ParameterSetBytes> SplitHEVCParameterSets(const uint8_t* data, size_t size);
// The unit's VPS/SPS/PPS id, or -1 when it cannot be read.
int HEVCParameterSetId(const ParameterSetBytes& unit);

} // namespace PN
