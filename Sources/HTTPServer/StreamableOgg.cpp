#include "HTTPServer/StreamableOgg.h"

#include "EffectStack/SoundEffect.h"
#include "Utils/Assert.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <vector>

namespace PN {

struct StreamableOgg::Impl {
    SoundEffectPtr node;
    SoundDataPtr data;
    LevelMeter meter;
    int bitRate = 0;
    ogg_stream_state stream{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool streamMade = false, dspMade = false, blockMade = false;
    SampleTime nextFrame = -1;
    bool endWritten = false; // the encoder knows that no more samples come
    bool ended = false;      // every page is out
    // Bytes of finished pages not yet handed out.
    std::vector<unsigned char> pending;
    size_t pendingRead = 0;

    static constexpr int kBlockFrames = 1024;

    ~Impl()
    {
        if (blockMade)
            vorbis_block_clear(&block);
        if (dspMade)
            vorbis_dsp_clear(&dsp);
        if (streamMade)
            ogg_stream_clear(&stream);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }

    void Append(const ogg_page& page)
    {
        if (pendingRead == pending.size()) {
            pending.clear();
            pendingRead = 0;
        }
        pending.insert(pending.end(), page.header, page.header + page.header_len);
        pending.insert(pending.end(), page.body, page.body + page.body_len);
    }

    // The next block of samples, or the end of the sound, into the encoder.
    void WriteBlock()
    {
        const SampleTime frames = std::clamp<SampleTime>(data->MaxFrameCount() - nextFrame, 0, kBlockFrames);
        if (frames == 0) {
            vorbis_analysis_wrote(&dsp, 0);
            endWritten = true;
            return;
        }
        float** buffers = vorbis_analysis_buffer(&dsp, kBlockFrames);
        for (int c = 0; c < data->ChannelCount() && c < info.channels; ++c) {
            const int got = std::max(data->GetSamplesForChannel(c, buffers[c], nextFrame, frames), 0);
            if (meter)
                meter(c, 1, buffers[c], nextFrame, got);
            std::fill(buffers[c] + got, buffers[c] + frames, 0.0f);
        }
        nextFrame += frames;
        vorbis_analysis_wrote(&dsp, int(frames));
    }

    // Moves the next finished page into `pending`; false once the stream has ended.
    bool NextPage()
    {
        ogg_page page;
        ogg_packet packet;
        while (!ended) {
            if (ogg_stream_pageout(&stream, &page) > 0) {
                Append(page);
                return true;
            }
            if (vorbis_bitrate_flushpacket(&dsp, &packet) > 0) {
                ogg_stream_packetin(&stream, &packet);
                continue;
            }
            if (vorbis_analysis_blockout(&dsp, &block) == 1) {
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                continue;
            }
            if (!endWritten) {
                WriteBlock();
                continue;
            }
            // Everything is encoded: the rest, ending with the end-of-stream page.
            if (ogg_stream_flush(&stream, &page) > 0) {
                Append(page);
                return true;
            }
            ended = true;
        }
        return false;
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
    vorbis_info_init(&s.info);
    vorbis_comment_init(&s.comment);
    if (vorbis_encode_init(&s.info, channels, long(s.data->FrameRate()), s.bitRate, s.bitRate, s.bitRate) != 0)
        throw std::runtime_error("vorbis_encode_init failed");
    vorbis_analysis_init(&s.dsp, &s.info);
    s.dspMade = true;
    vorbis_block_init(&s.dsp, &s.block);
    s.blockMade = true;

    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    ogg_stream_init(&s.stream, int(random() & 0x7fffffff));
    s.streamMade = true;
    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout(&s.dsp, &s.comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&s.stream, &identification);
    ogg_stream_packetin(&s.stream, &comments);
    ogg_stream_packetin(&s.stream, &codebooks);
    // The headers end their pages, so the sound starts on a page of its own.
    ogg_page page;
    while (ogg_stream_flush(&s.stream, &page) > 0)
        s.Append(page);
}

StreamableOgg::~StreamableOgg() = default;

double StreamableOgg::SecondsAt(uint64_t offset)
{
    return double(offset * 8 / uint64_t(impl_->bitRate));
}

int64_t StreamableOgg::GetBytes(void* buffer, uint64_t offset, uint64_t count)
{
    Impl& s = *impl_;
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
