/*
 * Encodes a node's sound to Ogg Vorbis on demand. GetBytes drains the pending bytes and asks the
 * encoder for another page when they are used up; the encoder in turn gets its samples from
 * ReadBlock, which advances nextFrame. All of this state lives in one Impl, which the encoder's
 * callback refers to by address, so it must not move or be replaced.
 */
#include "HTTPServer/StreamableOgg.h"

#include "EffectStack/SoundEffect.h"
#include "FileFormats/VorbisEncoder.h"
#include "Utils/Assert.h"


#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace PN {

struct StreamableOgg::Impl {
    SoundEffectPtr node;
    SoundDataPtr data;
    LevelMeter meter;
    int bitRate = 0;
    SampleTime nextFrame = -1;
    std::unique_ptr<VorbisEncoder> encoder;
    // Bytes of finished pages not yet handed out.
    std::string pending;
    size_t pendingRead = 0;

    // The next block of samples from where the transfer started.
    int ReadBlock(float* const* buffers, int most)
    {
        // Past the last frame this clamps to 0, so nothing is read and 0 is returned.
        const SampleTime frames = std::clamp<SampleTime>(data->MaxFrameCount() - nextFrame, 0, most);
        for (int c = 0; c < data->ChannelCount() && frames > 0; ++c) {
            // A short or failed read is padded with silence, so that all channels keep the same
            // length; the meter is told only of the frames read.
            const int got = std::max(data->GetSamplesForChannel(c, buffers[c], nextFrame, frames), 0);
            if (meter)
                meter(c, 1, buffers[c], nextFrame, got);
            std::fill(buffers[c] + got, buffers[c] + frames, 0.0f);
        }
        nextFrame += frames;
        return int(frames);
    }

    // Moves the next finished page into `pending`; false once the stream has ended.
    bool NextPage()
    {
        // Emptied once all of it has been handed out, so the buffer does not grow with the stream.
        if (pendingRead == pending.size()) {
            pending.clear();
            pendingRead = 0;
        }
        return encoder->NextPage(pending);
    }
};

StreamableOgg::StreamableOgg(const SoundEffectPtr& node, const LevelMeter& meter) : impl_(std::make_unique<Impl>())
{
    Impl& s = *impl_;
    s.node = node;
    s.data = node->MakeSoundData(true);
    s.meter = meter;
    const int channels = s.data->ChannelCount();
    PN_ASSERT(channels == 1 || channels == 2).Value("data_->ChannelCount()", channels);
    s.bitRate = channels * 64000;
    s.encoder = VorbisEncoder::Make(channels, long(s.data->FrameRate()), VorbisEncoder::BitRate(s.bitRate), {},
                                    [&s](float* const* buffers, int most) { return s.ReadBlock(buffers, most); });
    if (!s.encoder)
        throw std::runtime_error("vorbis_encode_init failed");
}

StreamableOgg::~StreamableOgg() = default;

double StreamableOgg::SecondsAt(uint64_t offset)
{
    return double(offset * 8 / uint64_t(impl_->bitRate));
}

int64_t StreamableOgg::GetBytes(void* buffer, uint64_t offset, uint64_t count)
{
    Impl& s = *impl_;
    // Only the first call's offset counts: it is turned into a start frame by the nominal bit
    // rate. At 44100 frames a second in stereo (128000 bits a second), offset 16000 is one second,
    // frame 44100.
    if (s.nextFrame < 0)
        s.nextFrame = SampleTime(double(offset) * s.data->FrameRate() * 8 / s.bitRate);
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        if (s.pendingRead == s.pending.size() && !s.NextPage())
            break;
        const size_t n = size_t(std::min<uint64_t>(s.pending.size() - s.pendingRead, count - done));
        std::memcpy(out + done, s.pending.data() + s.pendingRead, n);
        s.pendingRead += n;
        done += n;
    }
    return int64_t(done);
}

} // namespace PN
