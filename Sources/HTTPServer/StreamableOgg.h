#pragma once
// The sound of an edit node as Ogg Vorbis, encoded while it is read (from
// the start onwards, in order). Its size is not known in advance: the stream
// ends with the end-of-stream page after the sound's last frame.

#include "HTTPServer/Streamable.h"
#include "SoundFile/SoundData.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace PN {

class SoundEffect;
using SoundEffectPtr = boost::shared_ptr<SoundEffect>;

class StreamableOgg : public Streamable {
public:
    // One or two channels. Throws std::runtime_error "vorbis_encode_init failed".
    StreamableOgg(const SoundEffectPtr& node, const LevelMeter& meter);
    ~StreamableOgg() override;

    int64_t Size() override { return -1; }
    double SecondsAt(uint64_t offset) override;
    // Fewer bytes than asked only at the end of the stream.
    int64_t GetBytes(void* buffer, uint64_t offset, uint64_t count) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
