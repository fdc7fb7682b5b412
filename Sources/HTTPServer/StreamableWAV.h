#pragma once
// The sound of an edit node as a WAV file, converted block by block as it is
// read, with random access (so byte ranges can be served).

#include "HTTPServer/Streamable.h"
#include "SoundFile/SoundData.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace PN {

class SoundEffect;
using SoundEffectPtr = boost::shared_ptr<SoundEffect>;

class StreamableWAV : public Streamable {
public:
    // 8, 16, 20 (written as 24), 24 or 32 bits; floating point is 32 bits.
    // Other sizes throw std::invalid_argument. With `metadata` the node's tags
    // and markers follow the samples. Without `player` the data is the one
    // that must be complete: a short cache read makes GetBytes throw.
    StreamableWAV(const SoundEffectPtr& node, const LevelMeter& meter, int bits, bool isFloat, bool metadata,
                  bool player);

    int64_t Size() override;
    double SecondsAt(uint64_t offset) override;
    int64_t GetBytes(void* buffer, uint64_t offset, uint64_t count) override;
    bool RandomAccess() const override { return true; }

    size_t HeaderSize() const { return header_.size(); }

    // Samples in the stream's little-endian form, `bytesPerSample` (1 to 4) bytes each.
    static void ConvertSamples(const float* in, uint8_t* out, size_t count, int bytesPerSample, bool isFloat);

private:
    SoundEffectPtr node_;
    SoundDataPtr data_;
    LevelMeter meter_;
    int bits_;
    bool isFloat_;
    int bytesPerSample_;
    int bytesPerFrame_;
    std::string header_;
    std::string trailer_;
    int64_t dataBytes_;
    int64_t incompleteReads_;
    bool strict_;
    static constexpr int kBlockFrames = 512;
    std::vector<float> floats_;
    std::vector<uint8_t> bytes_;
};

} // namespace PN
