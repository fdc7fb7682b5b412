#include "HTTPServer/StreamableMP3.h"

#include "EffectStack/SoundEffect.h"
#include "HTTPServer/LevelMeterDataSource.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace PN {

StreamableMP3::StreamableMP3(const SoundEffectPtr& node, SampleTime first, bool loop, const LevelMeter& meter,
                             int kbpsPerChannel, bool mono, int quality, bool exactSize)
    : node_(node), meter_(meter), bitRate_(kbpsPerChannel * node->ChannelCount() * 1000),
      exactSize_(exactSize && !loop)
{
    data_ = node_->MakeSoundData(true);
    source_ = std::make_shared<SoundDataSource>(data_, loop, first);
    if (meter_)
        source_ = std::make_shared<LevelMeterDataSource>(source_, meter_);
    if (source_->FrameRate() != 44100)
        source_ = std::make_shared<FrameRateConverter>(source_, 44100, false);
    mono_ = mono || data_->ChannelCount() == 1;

    interleaved_.resize(size_t(kBlockFrames) * size_t(source_->ChannelCount()));
    left_.resize(kBlockFrames);
    right_.resize(kBlockFrames);
    output_.resize(kBlockFrames * 5 / 4 + 7200);

    lame_ = lame_init();
    if (!lame_)
        throw std::runtime_error("lame_init_params failed");
    lame_set_num_channels(lame_, mono_ ? 1 : 2);
    lame_set_in_samplerate(lame_, int(source_->FrameRate()));
    lame_set_brate(lame_, bitRate_ / 1000);
    lame_set_mode(lame_, mono_ ? MONO : JOINT_STEREO);
    lame_set_quality(lame_, quality);
    if (lame_init_params(lame_) < 0) {
        lame_close(lame_);
        throw std::runtime_error("lame_init_params failed");
    }

    if (exactSize_) {
        const double out = lame_get_out_samplerate(lame_);
        const double frame = lame_get_framesize(lame_);
        const double delay = lame_get_encoder_delay(lame_);
        const double kbps = lame_get_brate(lame_);
        double n = double(data_->MaxFrameCount()) * out / data_->FrameRate();
        if (data_->FrameRate() != 44100)
            n += frame;
        size_ = int64_t(std::ceil((std::ceil((delay + n) / frame) + 2) * frame * kbps * 1000 / (out * 8))) + 1;
    }
}

StreamableMP3::~StreamableMP3()
{
    source_->Stop();
    lame_close(lame_);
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
        if (!exactSize_) {
            const int n = lame_encode_flush(lame_, output_.data(), int(output_.size()));
            finished_ = true;
            outputFill_ = size_t(std::max(n, 0));
            return;
        }
        // The announced size holds a little more than the sound: silence fills it.
        std::fill_n(interleaved_.data(), size_t(kBlockFrames) * size_t(channels), 0.0f);
        frames = kBlockFrames;
    }
    for (int f = 0; f < frames; ++f) {
        const float* frame = interleaved_.data() + size_t(f) * size_t(channels);
        float l = 0, r = 0;
        for (int c = 0; c < channels; ++c)
            ((mono_ || c % 2 == 0) ? l : r) += frame[c];
        left_[size_t(f)] = l * 32768.0f;
        right_[size_t(f)] = r * 32768.0f;
    }
    const int n = lame_encode_buffer_float(lame_, left_.data(), mono_ ? left_.data() : right_.data(), frames,
                                           output_.data(), int(output_.size()));
    if (n < 0)
        throw std::runtime_error("lame_encode_buffer_float failed");
    outputFill_ = size_t(n);
}

int64_t StreamableMP3::GetBytes(void* buffer, uint64_t, uint64_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        if (outputRead_ == outputFill_) {
            if (finished_)
                break;
            Refill();
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(outputFill_ - outputRead_, count - done));
        std::memcpy(out + done, output_.data() + outputRead_, n);
        outputRead_ += n;
        done += n;
    }
    return int64_t(done);
}

} // namespace PN
