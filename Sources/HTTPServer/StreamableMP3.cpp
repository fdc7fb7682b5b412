/*
 * Encodes a node's sound to MP3 as the bytes are asked for. The constructor builds a chain of
 * sources (sound data, optional meter, optional conversion to 44100 frames a second) that feeds
 * the encoder. GetBytes hands out the encoder's output and calls Refill when it is used up; Refill
 * pulls one block through the chain and encodes it. The read and fill positions carry over between
 * calls, so bytes can only be taken in order.
 */
#include "HTTPServer/StreamableMP3.h"

#include "FileFormats/LameEncoder.h"

#include "EffectStack/SoundEffect.h"
#include "HTTPServer/LevelMeterDataSource.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace PN {

namespace {

constexpr int kBlockFrames = LameEncoder::kBlockFrames;

LameEncoder::Settings StreamSettings(int channels, int frameRate, int bitRate, int quality)
{
    LameEncoder::Settings settings;
    settings.channels = channels;
    settings.frameRate = frameRate;
    settings.kbps = bitRate / 1000;
    settings.mode = LameEncoder::Mode::jointStereo;
    settings.quality = quality;
    // The first frame stays the empty information frame: nothing goes back
    // over a stream, and the sizes computed in advance count it.
    settings.infoFrame = true;
    return settings;
}

} // namespace

StreamableMP3::StreamableMP3(const SoundEffectPtr& node, SampleTime first, bool loop, const LevelMeter& meter,
                             int kbpsPerChannel, bool mono, int quality, bool exactSize)
    : node_(node), meter_(meter), bitRate_(kbpsPerChannel * node->ChannelCount() * 1000),
      exactSize_(exactSize && !loop)
{
    data_ = node_->MakeSoundData(true);
    source_ = std::make_shared<SoundDataSource>(data_, loop, first);
    // The meter sits before the rate conversion, so it sees samples at the sound's own rate.
    if (meter_)
        source_ = std::make_shared<LevelMeterDataSource>(source_, meter_);
    if (source_->FrameRate() != 44100)
        source_ = std::make_shared<FrameRateConverter>(source_, 44100, false);
    mono_ = mono || data_->ChannelCount() == 1;

    interleaved_.resize(size_t(kBlockFrames) * size_t(source_->ChannelCount()));
    left_.resize(kBlockFrames);
    right_.resize(kBlockFrames);
    lame_ = std::make_unique<LameEncoder>(StreamSettings(mono_ ? 1 : 2, int(source_->FrameRate()), bitRate_, quality));

    // Counts whole MP3 frames, with two to spare. For 44100 sound frames at 44100 a second, frame
    // size 1152, delay 576 and 128 kbps: ceil(44676 / 1152) = 39, plus 2 is 41 frames, or 17137
    // bytes rounded up, plus 1.
    if (exactSize_) {
        const double out = lame_->OutFrameRate();
        const double frame = lame_->FrameSize();
        const double delay = lame_->EncoderDelay();
        const double kbps = lame_->Kbps();
        double n = double(data_->MaxFrameCount()) * out / data_->FrameRate();
        if (data_->FrameRate() != 44100)
            n += frame;
        size_ = int64_t(std::ceil((std::ceil((delay + n) / frame) + 2) * frame * kbps * 1000 / (out * 8))) + 1;
    }
}

StreamableMP3::~StreamableMP3()
{
    source_->Stop();
}

double StreamableMP3::SecondsAt(uint64_t offset)
{
    return bitRate_ > 0 ? double(offset * 8 / uint64_t(bitRate_)) : 0;
}

void StreamableMP3::Refill()
{
    outputRead_ = outputFill_ = 0;
    const int channels = source_->ChannelCount();
    int frames = source_->GetSamples(interleaved_.data(), kBlockFrames);
    if (frames == 0) {
        // With an exact size finished_ stays false and the silence goes on without end, so the
        // caller must stop at Size() bytes.
        if (!exactSize_) {
            finished_ = true;
            outputFill_ = lame_->Flush();
            return;
        }
        // The announced size holds a little more than the sound: silence fills it.
        std::fill_n(interleaved_.data(), size_t(kBlockFrames) * size_t(channels), 0.0f);
        frames = kBlockFrames;
    }
    for (int f = 0; f < frames; ++f) {
        const float* frame = interleaved_.data() + size_t(f) * size_t(channels);
        float l = 0, r = 0;
        // Channels are summed, not averaged: of four, 0 and 2 go left, 1 and 3 right; in mono all
        // go left.
        for (int c = 0; c < channels; ++c)
            ((mono_ || c % 2 == 0) ? l : r) += frame[c];
        left_[size_t(f)] = l;
        right_[size_t(f)] = r;
    }
    outputFill_ = lame_->Encode(left_.data(), right_.data(), frames);
}

int64_t StreamableMP3::GetBytes(void* buffer, uint64_t, uint64_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        // The encoder may hold a block back and give no bytes yet, so the loop refills until there
        // is output or the end.
        if (outputRead_ == outputFill_) {
            if (finished_)
                break;
            Refill();
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(outputFill_ - outputRead_, count - done));
        std::memcpy(out + done, lame_->Output() + outputRead_, n);
        outputRead_ += n;
        done += n;
    }
    return int64_t(done);
}

} // namespace PN
