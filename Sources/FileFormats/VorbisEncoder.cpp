/*
 * Turns blocks of samples from a callback into Ogg Vorbis pages, handed out as the caller asks for
 * them. Make sets up the libvorbis and libogg states in the order they depend on each other;
 * NextPage first sends the three header packets, then moves data from the source through analysis
 * and bitrate management into the Ogg stream until a page is full. Nothing is read from the source
 * before a page needs it, and its first empty answer starts the closing of the stream.
 */
#include "FileFormats/VorbisEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <random>

namespace PN {

struct VorbisEncoder::Impl {
    FrameSource source;
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    // Set once all the states below info are initialised. The destructor clears them only then, so
    // an Impl dropped after a refused mode frees info alone, and info goes last because dsp refers
    // to it.
    bool started = false;
    bool headersOut = false;
    bool endWritten = false; // the encoder knows that no more samples come
    bool ended = false;      // every page is out

    Impl() { vorbis_info_init(&info); }
    ~Impl()
    {
        if (started) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
            vorbis_comment_clear(&comment);
        }
        vorbis_info_clear(&info);
    }

    static void Append(const ogg_page& page, std::string& out)
    {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }

    void WriteBlock()
    {
        float** buffers = vorbis_analysis_buffer(&dsp, kBlockFrames);
        const int frames = source(buffers, kBlockFrames);
        endWritten = frames <= 0;
        // Zero frames is how libvorbis is told that the sound is over; it then marks the last
        // packet, from which the end-of-stream page comes.
        vorbis_analysis_wrote(&dsp, endWritten ? 0 : frames);
    }
};

VorbisEncoder::VorbisEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VorbisEncoder::~VorbisEncoder() = default;

std::unique_ptr<VorbisEncoder> VorbisEncoder::Make(int channels, long frameRate, const Mode& mode,
                                                   const TagFieldList& comments, FrameSource source)
{
    auto e = std::make_unique<Impl>();
    const int initialised =
        mode.vbr ? vorbis_encode_init_vbr(&e->info, channels, frameRate, mode.quality)
                 : vorbis_encode_init(&e->info, channels, frameRate, mode.bitsPerSecond, mode.bitsPerSecond,
                                      mode.bitsPerSecond);
    if (initialised != 0)
        return nullptr;
    e->source = std::move(source);
    vorbis_comment_init(&e->comment);
    for (const auto& [name, value] : comments)
        vorbis_comment_add_tag(&e->comment, name.c_str(), value.c_str());
    // dsp keeps a pointer to info, and block one to dsp. Impl is held by pointer, so these
    // addresses stay valid when its ownership moves on.
    vorbis_analysis_init(&e->dsp, &e->info);
    vorbis_block_init(&e->dsp, &e->block);
    // The serial number only has to differ from that of a stream this one may
    // be chained with; the process-wide C generator is left alone.
    ogg_stream_init(&e->stream, static_cast<int>(std::random_device()() & 0x7FFFFFFF));
    e->started = true;
    return std::unique_ptr<VorbisEncoder>(new VorbisEncoder(std::move(e)));
}

bool VorbisEncoder::NextPage(std::string& out)
{
    Impl& e = *impl_;
    ogg_page page;
    if (!e.headersOut) {
        e.headersOut = true;
        ogg_packet identification, comments, codebooks;
        vorbis_analysis_headerout(&e.dsp, &e.comment, &identification, &comments, &codebooks);
        ogg_stream_packetin(&e.stream, &identification);
        ogg_stream_packetin(&e.stream, &comments);
        ogg_stream_packetin(&e.stream, &codebooks);
        bool any = false;
        // Flushing, unlike pageout, also gives out pages that aren't full, so no sound packet
        // shares a page with the headers.
        while (ogg_stream_flush(&e.stream, &page) > 0) {
            Impl::Append(page, out);
            any = true;
        }
        if (any)
            return true;
    }
    ogg_packet packet;
    // Each pass tries the step nearest the output first and restarts after any progress: a full
    // page, a finished packet, a block to analyse, and only then new samples. This keeps little
    // buffered between calls.
    while (!e.ended) {
        if (ogg_stream_pageout(&e.stream, &page) > 0) {
            Impl::Append(page, out);
            e.ended = ogg_page_eos(&page) != 0;
            return true;
        }
        if (vorbis_bitrate_flushpacket(&e.dsp, &packet) > 0) {
            ogg_stream_packetin(&e.stream, &packet);
            continue;
        }
        if (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
            vorbis_analysis(&e.block, nullptr);
            vorbis_bitrate_addblock(&e.block);
            continue;
        }
        if (!e.endWritten) {
            e.WriteBlock();
            continue;
        }
        // Everything is encoded: the rest, ending with the end-of-stream page.
        if (ogg_stream_flush(&e.stream, &page) > 0) {
            Impl::Append(page, out);
            e.ended = ogg_page_eos(&page) != 0;
            return true;
        }
        // Nothing is left to flush, so later calls return false at once.
        e.ended = true;
    }
    return false;
}

} // namespace PN
