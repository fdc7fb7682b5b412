#pragma once
// The sound of an edit node as MP3, encoded block by block while it is read
// (from the start onwards, in order).

#include "HTTPServer/Streamable.h"
#include "SoundFile/SoundSource.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <vector>

namespace PN {

class LameEncoder;
class SoundEffect;
using SoundEffectPtr = boost::shared_ptr<SoundEffect>;

class StreamableMP3 : public Streamable {
public:
    // From frame `first`, once or in a loop, at `kbpsPerChannel` kilobits a
    // second per channel of the node, in LAME's `quality`. With `exactSize`
    // (ignored when looping) the size is computed in advance and the stream
    // goes on with silence after the sound, so that a transfer of that many
    // bytes holds all of it. Throws std::runtime_error "lame_init_params failed".
    StreamableMP3(const SoundEffectPtr& node, SampleTime first, bool loop, const LevelMeter& meter,
                  int kbpsPerChannel, bool mono, int quality, bool exactSize);
    ~StreamableMP3() override;
    StreamableMP3(const StreamableMP3&) = delete;
    StreamableMP3& operator=(const StreamableMP3&) = delete;

    int64_t Size() override { return size_; }
    double SecondsAt(uint64_t offset) override;
    // The offset is ignored: bytes come in order. Throws std::runtime_error
    // "lame_encode_buffer_float failed".
    int64_t GetBytes(void* buffer, uint64_t offset, uint64_t count) override;

private:
    void Refill();

    SoundEffectPtr node_;
    SoundDataPtr data_;
    SoundSourcePtr source_;
    LevelMeter meter_;
    int bitRate_;
    bool mono_;
    std::unique_ptr<LameEncoder> lame_;
    std::vector<float> interleaved_;
    std::vector<float> left_;
    std::vector<float> right_;
    size_t outputFill_ = 0;
    size_t outputRead_ = 0;
    bool exactSize_;
    int64_t size_ = -1;
    bool finished_ = false;
};

} // namespace PN
