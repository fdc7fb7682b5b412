/*
 * Reads and writes the tags, artwork and markers of MP4 files, with TagLib for the tags and FFmpeg
 * for the chapters. Writing works on an open descriptor in two passes: Remux lays the file out
 * anew from a copy in memory, then WriteTags reads that result back, sets the tags in memory and
 * replaces the file. The order matters, because the remux also counts the AAC frames from which
 * the gapless tag is made. Reading goes by path and keeps the items no tag field holds in
 * MP4KeptItems, so that a later write can put them back.
 */
#include "FileFormats/MP4MetaData.h"

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/Video/FDAVIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "MetaData/Image.h"
#include "MetaData/Markers.h"
#include "MetaData/MetaDataImplMP4.h"
#include "MetaData/VorbisComments.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "Utils/Logging.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <taglib/id3v1genres.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace PN {
namespace {

std::string Utf8(const TagLib::String& text)
{
    // The argument asks for UTF-8; without it TagLib would convert to Latin-1.
    return text.to8Bit(true);
}

TagLib::String FromUtf8(const std::string& text)
{
    // The encoding must be named, as TagLib takes plain byte strings for Latin-1.
    return TagLib::String(text, TagLib::String::UTF8);
}

// Reads with explicit offsets from 0, so the descriptor's own position neither matters nor moves.
std::string ReadAll(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        throw std::runtime_error(std::string("MP4 tags: cannot read the file: ") + std::strerror(errno));
    std::string bytes(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes before the size fstat gave means the file has become shorter; that must end
        // the loop too, or it would never finish.
        if (n <= 0)
            throw std::runtime_error(std::string("MP4 tags: cannot read the file: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    return bytes;
}

// Truncates first, so that shorter contents leave no tail of the old ones. From then on the file's
// former bytes are gone, so the caller must hold in memory whatever it may still need.
void ReplaceAll(int fd, const char* data, size_t size)
{
    if (ftruncate(fd, 0) != 0)
        throw std::runtime_error(std::string("MP4 tags: cannot rewrite the file: ") + std::strerror(errno));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("MP4 tags: cannot rewrite the file: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

// Reading the file as it was, from memory, while its descriptor is rewritten.
struct MemoryInput {
    // Borrowed: the string must outlive the FFmpeg context that reads through this struct.
    const std::string* bytes;
    int64_t position = 0;

    static int Read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        const int64_t left = static_cast<int64_t>(self->bytes->size()) - self->position;
        // Seek may have put the position past the end, so what is left can be negative. FFmpeg
        // expects AVERROR_EOF at the end, not a count of 0.
        if (left <= 0)
            return AVERROR_EOF;
        const int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buffer, self->bytes->data() + self->position, static_cast<size_t>(n));
        self->position += n;
        return n;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        const int64_t size = static_cast<int64_t>(self->bytes->size());
        // FFmpeg asks for the total size this way; the position must stay where it is.
        if (whence == AVSEEK_SIZE)
            return size;
        // An offset of -8 from the end of a 1000-byte file gives 992. An unknown origin gives -1
        // and is refused below, like a target before the start.
        const int64_t next = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->position + offset
                                                         : whence == SEEK_END ? size + offset : -1;
        if (next < 0)
            return -1;
        self->position = next;
        return next;
    }
};

// Moving the movie header to the front makes the muxer read back what it
// wrote; it asks for a second context on the output, which is the claimed
// descriptor again, never the name.
struct RemuxOutput {
    int fd;
    // Owns the contexts OpenReader gives out, since the muxer gets only a bare pointer to each.
    std::vector<std::unique_ptr<FDAVIO>> readers;
};

int OpenReader(AVFormatContext* context, AVIOContext** pb, const char*, int flags, AVDictionary**)
{
    auto* output = static_cast<RemuxOutput*>(context->opaque);
    // Only reading back is expected here; a second writer on the same descriptor would disturb the
    // output under way.
    if (flags & AVIO_FLAG_WRITE)
        return AVERROR(EPERM);
    output->readers.push_back(std::make_unique<FDAVIO>(output->fd, false));
    *pb = output->readers.back()->Context();
    return 0;
}

int CloseReader(AVFormatContext* context, AVIOContext* pb)
{
    auto* output = static_cast<RemuxOutput*>(context->opaque);
    // The muxer hands back only the context, so its owner is found by comparing pointers. Readers
    // it leaves open are dropped by Remux's cleanUp.
    std::erase_if(output->readers, [pb](const auto& reader) { return reader->Context() == pb; });
    return 0;
}

// What the first audio stream's packets say about the encoder's delay: the
// priming its first packet starts before zero, and how many frames its
// packets decode to before the edit list trims them.
struct Gapless {
    // Set only when the codec also states its frames per packet, without which the decoded length
    // cannot be counted.
    bool aac = false;
    // Stays 0 when the first packet has no timestamp or does not start before zero.
    int64_t priming = 0;
    // Counts whole packets, so it includes both the priming and the padding.
    int64_t decoded = 0;
};

// The gapless information that players which ignore the edit list read
// (iTunSMPB: priming, padding and the sound's length, in hexadecimal); empty
// when the file is not AAC or its counts do not add up.
std::string ITunesGapless(const Gapless& gapless, SampleTime frameCount)
{
    // With 45 packets of 1024 frames, 1024 frames of priming and a sound of 44100 frames, the
    // padding is 46080 - 1024 - 44100 = 956. The text then holds 00000400, 000003BC and
    // 000000000000AC44.
    const int64_t padding = gapless.decoded - gapless.priming - int64_t(frameCount);
    if (!gapless.aac || gapless.priming < 0 || frameCount <= 0 || padding < 0)
        return std::string();
    char text[160];
    std::snprintf(text, sizeof text, " 00000000 %08llX %08llX %016llX", (unsigned long long)gapless.priming,
                  (unsigned long long)padding, (unsigned long long)frameCount);
    std::string smpb = text;
    for (int i = 0; i < 8; ++i)
        smpb += " 00000000";
    return smpb;
}

// The file copied stream for stream into the descriptor, with the chapters
// and speech subtitles of `markers`, movie header first.
Gapless Remux(int fd, const std::string& original, const MetaData& markersOnly, int frameRate, SampleTime frameCount)
{
    Gapless gapless;
    InitFFmpeg();
    // Held until the function returns, so the whole remux runs under the FFmpeg lock shared with
    // the reader.
    std::lock_guard<std::mutex> lock(FFmpegMutex());
    MemoryInput memory{&original};
    // Comes from av_malloc because FFmpeg may free this buffer and put another in its place.
    auto* buffer = static_cast<unsigned char*>(av_malloc(0x8000));
    AVIOContext* inputIO = buffer ? avio_alloc_context(buffer, 0x8000, 0, &memory, MemoryInput::Read, nullptr,
                                                       MemoryInput::Seek)
                                  : nullptr;
    AVFormatContext* input = avformat_alloc_context();
    AVFormatContext* output = nullptr;
    RemuxOutput state{fd, {}};
    std::unique_ptr<FDAVIO> outputIO;
    // Runs on success and on failure alike, so it must cope with a setup that stopped at any step;
    // pointers not yet set are null.
    auto cleanUp = [&]() {
        if (output) {
            // The context behind pb belongs to outputIO, so the muxer lets go of it before either
            // is destroyed.
            output->pb = nullptr;
            avformat_free_context(output);
            output = nullptr;
        }
        outputIO.reset();
        state.readers.clear();
        // Accepts null, which is what a failed avformat_open_input leaves behind. The custom input
        // context is not closed with it and is freed below.
        avformat_close_input(&input);
        if (inputIO) {
            // Frees the buffer the context has now, which need not be the one allocated above.
            av_freep(&inputIO->buffer);
            avio_context_free(&inputIO);
        } else {
            // No context took the buffer over, so it is still ours; it may be null.
            av_free(buffer);
        }
    };
    try {
        if (!inputIO || !input)
            ThrowIfAVError("MP4 remux, allocation", AVERROR(ENOMEM));
        input->pb = inputIO;
        // Marks pb as the caller's, so that closing the input leaves it to cleanUp.
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        ThrowIfAVError("avformat_open_input", avformat_open_input(&input, nullptr, nullptr, nullptr));
        ThrowIfAVError("avformat_find_stream_info", avformat_find_stream_info(input, nullptr));

        int firstAudio = -1;
        for (unsigned i = 0; i < input->nb_streams && firstAudio < 0; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                firstAudio = int(i);
        // Points into the input context, so it is valid only until cleanUp closes that.
        const AVCodecParameters* audio = firstAudio >= 0 ? input->streams[firstAudio]->codecpar : nullptr;
        gapless.aac = audio && audio->codec_id == AV_CODEC_ID_AAC && audio->frame_size > 0;

        const AVDictionaryEntry* brand = av_dict_get(input->metadata, "major_brand", nullptr, 0);
        // Three characters are compared because a brand has four, as in "M4A " with its trailing
        // space. Such files go through the "ipod" muxer, all others through "mp4".
        const bool itunes = brand && (std::strncmp(brand->value, "M4A", 3) == 0 || std::strncmp(brand->value, "M4B", 3) == 0);
        ThrowIfAVError("avformat_alloc_output_context2",
                       avformat_alloc_output_context2(&output, nullptr, itunes ? "ipod" : "mp4", nullptr));
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* from = input->streams[i];
            if (from->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue; // our own chapter and subtitle tracks are made anew
            // Output streams are numbered by audio streams alone: with video at input 0 and audio
            // at 1 and 2, the audio becomes output 0 and 1. The packet loop relies on this.
            AVStream* to = avformat_new_stream(output, nullptr);
            if (!to)
                ThrowIfAVError("avformat_new_stream", AVERROR(ENOMEM));
            ThrowIfAVError("avcodec_parameters_copy", avcodec_parameters_copy(to->codecpar, from->codecpar));
            // Zero lets the muxer choose the tag for its own container; one copied from the input
            // might be refused.
            to->codecpar->codec_tag = 0;
            to->time_base = from->time_base;
        }
        int subtitleStream = -1;
        // Has to come after the audio streams, so that these keep the first indices, and before
        // the header, after which no stream can be added.
        FFMpegSetMetadata(output, markersOnly, frameRate, frameCount, &subtitleStream);

        // From here on the old file exists only in `original`, which the input reads from. If a
        // later step throws, WriteMP4MetaData writes those bytes back.
        if (ftruncate(fd, 0) != 0)
            throw std::runtime_error(std::string("MP4 remux: ") + std::strerror(errno));
        outputIO = std::make_unique<FDAVIO>(fd, true);
        output->pb = outputIO->Context();
        output->flags |= AVFMT_FLAG_CUSTOM_IO;
        // OpenReader and CloseReader find the descriptor and the list of readers through this
        // pointer.
        output->opaque = &state;
        output->io_open = OpenReader;
        output->io_close2 = CloseReader;
        AVDictionary* options = nullptr;
        // Has the muxer move the index in front of the samples when the trailer is written, which
        // is when it reads its own output back.
        av_dict_set(&options, "movflags", "+faststart", 0);
        // An AAC file's edit list, which trims the encoder's priming and
        // padding, in the sound's own rate, so that it keeps the exact length
        // (FFmpeg's default of 1000 units a second rounds it). Files without
        // an edit list keep the default, which some readers of the Nero
        // chapter list take for granted.
        if (frameRate > 0 && gapless.aac)
            av_dict_set_int(&options, "movie_timescale", frameRate, 0);
        // The status is kept until the options are freed, since throwing at once would leak them.
        const int header = avformat_write_header(output, &options);
        av_dict_free(&options);
        ThrowIfAVError("avformat_write_header", header);
        SendSubtitlePackets(output, markersOnly, subtitleStream, frameRate);

        AVPacket* packet = av_packet_alloc();
        if (!packet)
            ThrowIfAVError("av_packet_alloc", AVERROR(ENOMEM));
        bool firstPacket = true;
        int outputIndex = -1;
        int read;
        // Ends with the reason in `read`: AVERROR_EOF is the normal end, and anything else is
        // thrown after the loop, once the packet is freed.
        while ((read = av_read_frame(input, packet)) == 0) {
            // Audio streams keep their order, and come before any other.
            int to = -1;
            outputIndex = -1;
            // Counts the audio streams up to and including the packet's own, starting from -1.
            // With audio at 0, data at 1 and audio at 2, a packet of stream 2 gets output index 1.
            for (unsigned i = 0; i <= static_cast<unsigned>(packet->stream_index) && i < input->nb_streams; ++i)
                if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                    ++outputIndex;
            if (input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                to = outputIndex;
            if (to < 0) {
                // The packet holds a reference to its data, which must be released before the next
                // read even when the packet is skipped.
                av_packet_unref(packet);
                continue;
            }
            // Must come before the timestamps are rescaled below. A first packet at -1024 gives a
            // priming of 1024; later packets add only to the decoded count.
            if (gapless.aac && packet->stream_index == firstAudio) {
                // In the stream's time base, which counts the sound's frames.
                if (firstPacket && packet->pts != AV_NOPTS_VALUE && packet->pts < 0)
                    gapless.priming = -packet->pts;
                firstPacket = false;
                gapless.decoded += audio->frame_size;
            }
            // The output's time base is read from its stream because writing the header may have
            // changed the one set above.
            av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base, output->streams[to]->time_base);
            packet->stream_index = to;
            // The byte position in the input means nothing in the output, and -1 marks it as
            // unknown.
            packet->pos = -1;
            const int written = av_interleaved_write_frame(output, packet);
            av_packet_unref(packet);
            if (written < 0) {
                // Freed before the throw, as cleanUp does not know the packet.
                av_packet_free(&packet);
                ThrowIfAVError("av_interleaved_write_frame", written);
            }
        }
        av_packet_free(&packet);
        if (read != AVERROR_EOF)
            ThrowIfAVError("av_read_frame", read);
        // Writes the index and moves it to the front, so the output context and the reader
        // callbacks must still be in place.
        ThrowIfAVError("av_write_trailer", av_write_trailer(output));
        outputIO.reset(); // flushes
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return gapless;
}

} // namespace

struct MP4KeptItems {
    // Filled by ReadMP4MetaData and put back by WriteTags, except where an item of the same key
    // has been set by then.
    std::vector<std::pair<TagLib::String, TagLib::MP4::Item>> items;
    // The covers after the first, and also the first if it is neither JPEG nor PNG.
    TagLib::MP4::CoverArtList laterCovers;
};

namespace {

// The items the tag fields hold, and those made anew at every export (the
// gapless information, the encoder): the rest is kept as it was read.
// MP4 text items and the Vorbis-comment names other programs give them; a
// freeform item of iTunes goes by its own name.
const std::pair<const char*, const char*> kTextItems[] = {
    {"aART", "ALBUMARTIST"}, {"cprt", "COPYRIGHT"}, {"\251lyr", "LYRICS"}, {"\251grp", "GROUPING"}};
const char* const kITunesFreeform = "----:com.apple.iTunes:";

// The comment name of a text item, or empty.
std::string CommentNameOf(const TagLib::String& key)
{
    // "\251" is the Latin-1 byte of the © sign that begins many MP4 keys; on its own it is not
    // valid UTF-8, so the key is converted as Latin-1.
    for (const auto& [item, name] : kTextItems)
        if (key == TagLib::String(item, TagLib::String::Latin1))
            return name;
    // "----:com.apple.iTunes:MOOD" gives "MOOD", while a name that starts with "iTun", or the bare
    // prefix, gives an empty string.
    const std::string text = Utf8(key);
    const std::string prefix = kITunesFreeform;
    // iTunes' own (normalisation, gapless) mean nothing elsewhere.
    if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size() && text.compare(prefix.size(), 4, "iTun") != 0)
        return text.substr(prefix.size());
    return {};
}

// The comments of another form's tags as MP4 items.
void SetExtraItems(TagLib::MP4::Tag& tag, const TagFieldList& comments)
{
    // Collects repeated comments of one name into a single item with several values. The name
    // keeps its case here, whereas the standard names are compared in upper case.
    std::map<std::string, TagLib::StringList> freeform;
    int disc = 0, discs = 0;
    for (const auto& [name, value] : comments) {
        const std::string upper = [&] {
            std::string text = name;
            for (char& c : text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return text;
        }();
        const char* item = nullptr;
        for (const auto& [key, mapped] : kTextItems)
            if (upper == mapped)
                item = key;
        if (item) {
            // An item already set stays, so the tag fields win over comments, and the first of
            // several equal comments wins over the later ones.
            if (!tag.contains(item))
                tag.setItem(item, TagLib::MP4::Item(TagLib::StringList(FromUtf8(value))));
        } else if (upper == "COMPOSER") {
            if (!tag.contains("\251wrt"))
                tag.setItem("\251wrt", TagLib::MP4::Item(TagLib::StringList(FromUtf8(value))));
        } else if (upper == "BPM") {
            // Text that does not start with a number gives 0 and writes no tempo; "128.5" gives
            // 128.
            if (const int bpm = std::atoi(value.c_str()); bpm > 0 && !tag.contains("tmpo"))
                tag.setItem("tmpo", TagLib::MP4::Item(bpm));
        } else if (upper == "COMPILATION") {
            if (!tag.contains("cpil"))
                tag.setItem("cpil", TagLib::MP4::Item(value == "1"));
        } else if (upper == "DISCNUMBER") {
            // Number and total are separate comments in either order but one MP4 item, so both are
            // held back until the loop ends. DISCNUMBER 2 and DISCTOTAL 3 become the pair (2, 3).
            disc = std::atoi(value.c_str());
        } else if (upper == "DISCTOTAL" || upper == "TOTALDISCS") {
            discs = std::atoi(value.c_str());
        } else {
            freeform[name].append(FromUtf8(value));
        }
    }
    // A total without a disc number writes nothing.
    if (disc > 0 && !tag.contains("disk"))
        tag.setItem("disk", TagLib::MP4::Item(disc, discs));
    for (const auto& [name, values] : freeform)
        if (const TagLib::String key = FromUtf8(kITunesFreeform + name); !tag.contains(key))
            tag.setItem(key, TagLib::MP4::Item(values));
}

// Tells the reader which items not to keep. A key that WriteTags fills from a field must be listed
// here, or its old value would come back from the kept items once the user empties that field.
bool FieldItem(const TagLib::String& key)
{
    static const char* const kFields[] = {"\251nam", "\251alb", "\251ART", "\251day", "\251gen", "gnre", "\251cmt",
                                          "\251wrt", "tmpo",    "cpil",    "trkn",    "disk",    "covr", "\251too",
                                          "----:com.apple.iTunes:iTunSMPB"};
    for (const char* field : kFields)
        if (key == TagLib::String(field, TagLib::String::Latin1))
            return true;
    return false;
}

void WriteTags(int fd, const MetaData& metadata, const std::string& gapless)
{
    // Read afresh, because the remux has replaced the file since the caller read it.
    std::string bytes = ReadAll(fd);
    TagLib::ByteVector vector(bytes.data(), static_cast<unsigned>(bytes.size()));
    TagLib::ByteVectorStream stream(vector);
    // The false skips reading the audio properties, which are not used here.
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid() || !file.tag())
        throw std::runtime_error("MP4 tags: the exported file is not an MP4 file TagLib can read");
    TagLib::MP4::Tag* tag = file.tag();
    // A fresh tag set: what the remux left there is not ours.
    std::vector<TagLib::String> keys;
    // The keys are copied first because removing an item while walking the map would invalidate
    // the iterator.
    for (const auto& item : tag->itemMap())
        keys.push_back(item.first);
    for (const TagLib::String& key : keys)
        tag->removeItem(key);
    // An empty field leaves its item out altogether instead of writing an empty one.
    auto setText = [tag](const char* key, const std::string& value) {
        if (!value.empty())
            tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(FromUtf8(value))));
    };
    setText("\251nam", metadata.Title());
    setText("\251alb", metadata.Album());
    setText("\251ART", metadata.Artist());
    setText("\251day", metadata.Year());
    setText("\251gen", metadata.Genre());
    setText("\251cmt", metadata.Comments());
    // Tags that were read from an MP4 file carry their further items themselves; those of other
    // kinds arrive as comments and are translated by SetExtraItems.
    if (const auto* mp4 = dynamic_cast<const MetaDataImplMP4*>(&metadata.Impl())) {
        setText("\251wrt", mp4->composer);
        if (mp4->tempo != 0)
            tag->setItem("tmpo", TagLib::MP4::Item(mp4->tempo));
        // Written even when false, unlike the tempo and disc number, where 0 stands for not set.
        tag->setItem("cpil", TagLib::MP4::Item(mp4->compilation));
        if (mp4->discNumber != 0)
            tag->setItem("disk", TagLib::MP4::Item(mp4->discNumber, mp4->discCount));
        if (mp4->keptItems)
            for (const auto& [key, item] : mp4->keptItems->items)
                if (!tag->contains(key))
                    tag->setItem(key, item);
    } else {
        SetExtraItems(*tag, ExtraComments(metadata));
    }
    // A track count alone, without a number, is not written.
    if (metadata.TrackNumber() != 0)
        tag->setItem("trkn", TagLib::MP4::Item(metadata.TrackNumber(), metadata.TrackCount()));
    const Image picture = metadata.Artwork();
    if (picture.IsValid()) {
        const std::string& encoded = picture.Encoded();
        TagLib::MP4::CoverArtList covers;
        // The artwork must be the first cover, since ReadMP4MetaData takes the first one as the
        // artwork. The kept covers follow it within the same item.
        covers.append(TagLib::MP4::CoverArt(
            picture.MimeType() == "image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
            TagLib::ByteVector(encoded.data(), static_cast<unsigned>(encoded.size()))));
        if (const auto* mp4 = dynamic_cast<const MetaDataImplMP4*>(&metadata.Impl()); mp4 && mp4->keptItems)
            for (const TagLib::MP4::CoverArt& cover : mp4->keptItems->laterCovers)
                covers.append(cover);
        tag->setItem("covr", TagLib::MP4::Item(covers));
    }
    if (!gapless.empty())
        tag->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::MP4::Item(TagLib::StringList(FromUtf8(gapless))));
    // Changes only the stream in memory. The descriptor is rewritten after this has succeeded, so
    // a failure here leaves the remuxed file as it was.
    if (!file.save())
        throw std::runtime_error("MP4 tags: TagLib could not write the tags");
    const TagLib::ByteVector* written = stream.data();
    ReplaceAll(fd, written->data(), written->size());
}

} // namespace

// A file TagLib cannot read causes no exception here: its tags stay empty and the markers are
// still looked for.
MetaData ReadMP4MetaData(const std::string& path, double frameRate)
{
    auto tags = std::make_unique<MetaDataImplMP4>();
    // Read only: TagLib opens a file by name for writing when it may.
    TagLib::FileStream stream(path.c_str(), true);
    TagLib::MP4::File file(&stream, false);
    if (file.isValid() && file.tag()) {
        const TagLib::MP4::Tag* tag = file.tag();
        auto text = [tag](const char* key) -> std::string {
            if (!tag->contains(key))
                return {};
            // An item may hold several values; the field takes the first.
            const TagLib::StringList list = tag->item(key).toStringList();
            return list.isEmpty() ? std::string() : Utf8(list.front());
        };
        tags->SetTitle(text("\251nam"));
        tags->SetAlbum(text("\251alb"));
        tags->SetArtist(text("\251ART"));
        tags->SetYear(text("\251day"));
        if (tag->contains("gnre")) {
            // The item counts ID3v1 genres from 1, so 18 stands for genre 17, "Rock". Numbers
            // without a name leave the genre unset.
            const std::string name = Utf8(TagLib::ID3v1::genre(tag->item("gnre").toInt() - 1));
            if (!name.empty())
                tags->SetGenre(name);
        }
        // Read after the numeric genre so that the written-out one wins when a file has both.
        if (tag->contains("\251gen"))
            tags->SetGenre(text("\251gen"));
        tags->SetComments(text("\251cmt"));
        tags->composer = text("\251wrt");
        if (tag->contains("cpil"))
            tags->compilation = tag->item("cpil").toBool();
        if (tag->contains("tmpo"))
            tags->tempo = tag->item("tmpo").toInt();
        if (tag->contains("trkn")) {
            const auto pair = tag->item("trkn").toIntPair();
            tags->SetTrackNumber(pair.first);
            tags->SetTrackCount(pair.second);
        }
        if (tag->contains("disk")) {
            const auto pair = tag->item("disk").toIntPair();
            tags->discNumber = pair.first;
            tags->discCount = pair.second;
        }
        auto kept = std::make_shared<MP4KeptItems>();
        if (tag->contains("covr")) {
            bool first = true;
            for (const TagLib::MP4::CoverArt& cover : tag->item("covr").toCoverArtList()) {
                if (!first) {
                    kept->laterCovers.append(cover); // the artwork is the first
                    continue;
                }
                first = false;
                const char* mime = cover.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                   : cover.format() == TagLib::MP4::CoverArt::PNG ? "image/png"
                                                                                  : nullptr;
                if (mime) {
                    const TagLib::ByteVector data = cover.data();
                    tags->SetArtwork(Image(mime, std::string(data.data(), data.size())));
                } else {
                    kept->laterCovers.append(cover); // not a picture we show, but the file's
                }
            }
        }
        for (const auto& [key, item] : tag->itemMap())
            if (!FieldItem(key) && item.isValid()) {
                // The item is kept in its original form for WriteTags, and text items that have a
                // comment name are also listed in textItems as name and value pairs, one for each
                // value.
                kept->items.emplace_back(key, item);
                if (const std::string name = CommentNameOf(key); !name.empty())
                    for (const TagLib::String& value : item.toStringList())
                        tags->textItems.emplace_back(name, Utf8(value));
            }
        // Left unset when there is nothing to keep, so users of keptItems must check for null.
        if (!kept->items.empty() || !kept->laterCovers.isEmpty())
            tags->keptItems = std::move(kept);
    }
    MetaData metadata(std::move(tags), BextChunk(), SNDMRecords());

    // Chapters and speech markers, as FFmpeg reads them from the file.
    InitFFmpeg();
    AVFormatContext* input = nullptr;
    {
        // Covers only opening and probing. If either fails, the tags are returned without markers;
        // a failed open has already freed its context, while a failed probe has to close it.
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0)
            return metadata;
        if (avformat_find_stream_info(input, nullptr) < 0) {
            avformat_close_input(&input);
            return metadata;
        }
    }
    MetaData found;
    // Leaves the pointer null, which the later close accepts.
    av_dict_free(&input->metadata); // the tags came from TagLib
    FFMpegGetMetadata(input, found, static_cast<int>(frameRate));
    avformat_close_input(&input);
    // Only the markers are taken over from `found`; everything else in the result comes from
    // TagLib.
    metadata.SetMarkers(found.Markers());
    return metadata;
}

// Rewrites the file behind the descriptor in place and ignores the path. Throws when the file
// cannot be read, laid out or tagged.
void WriteMP4MetaData(int fd, const std::string&, const MetaData& metadata, double frameRate, SampleTime frameCount)
{
    // The remux writes the chapters and also puts the index (moov) in front
    // of the samples, which every tagged file should have so that it plays
    // while it streams; the tags are written into that layout after, with
    // the gapless information of an AAC file, which an untagged AAC file
    // gets as well (its sample entry is "mp4a"; the remux looks closer).
    const bool untagged = metadata.IsEmpty() && metadata.Markers().Empty();
    // With no tags, no markers and no length there is nothing to add, not even gapless
    // information, so the file stays untouched.
    if (untagged && frameCount <= 0)
        return;
    const std::string original = ReadAll(fd);
    // Looks through all the bytes, so a chance match in the samples is possible; the remux then
    // finds no AAC stream and no gapless item is written.
    if (untagged && original.find("mp4a") == std::string::npos)
        return;
    MetaData markersOnly;
    // The muxer gets nothing but the markers, as WriteTags clears the tag items and sets its own
    // afterwards.
    markersOnly.SetMarkers(metadata.Markers());
    Gapless gapless;
    try {
        gapless = Remux(fd, original, markersOnly, static_cast<int>(frameRate), frameCount);
    } catch (const std::exception& e) {
        // The remux may already have emptied the file, so the encoded bytes are put back before
        // the error is passed on.
        ReplaceAll(fd, original.data(), original.size()); // as encoded, untagged
        throw std::runtime_error(std::string("MP4 tags: cannot lay out the file: ") + e.what());
    }
    // An empty gapless text, for files that are not AAC or whose counts do not fit, leaves that
    // item out.
    WriteTags(fd, metadata, ITunesGapless(gapless, frameCount));
}

// Has to run before MP4 metadata is read or written through the hooks, which reach this code only
// by these two pointers.
void InstallMP4MetaDataHooks()
{
    SetMP4MetaDataReader(ReadMP4MetaData);
    SetMP4MetaDataWriter(WriteMP4MetaData);
}

} // namespace PN
