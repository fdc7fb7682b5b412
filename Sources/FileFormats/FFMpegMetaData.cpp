/*
 * Carries titles, track numbers, markers and cover art between a MetaData object and a libavformat
 * context, in both directions. On export, FFMpegSetMetadata fills in tags and chapters and adds
 * the subtitle and picture streams, so it must run before the header is written. SendArtworkPacket
 * and SendSubtitlePackets then fill those streams after the header, the latter using the stream
 * index the first call handed back. Plain markers travel as chapters, speech markers as timed
 * subtitles in a stream recognised by a fixed title. On import, FFMpegGetMetadata reverses this,
 * and may read packets and seek the input to do so.
 */
#include "FileFormats/FFMpegMetaData.h"

#include "FileFormats/Video/FFmpegUtils.h"
#include "MetaData/Image.h"
#include "MetaData/Marker.h"
#include "MetaData/Markers.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace PN {
namespace {

// Serves as both the subtitle stream's title and the text of its first packet. The reader compares
// both exactly, so changing it would stop files already written from giving back their speech
// markers.
constexpr const char* kSpeechTitle = "Peltrane Speech";

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 can be where char is signed.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Copies the speech markers in their stored order; SendSubtitlePackets takes each duration from
// the following entry.
std::vector<Marker> SpeechMarkers(const MetaData& metadata)
{
    std::vector<Marker> speech;
    const Markers& markers = metadata.Markers();
    for (int i = 0; i < markers.Size(); ++i)
        if (markers.At(i).IsSpeech())
            speech.push_back(markers.At(i));
    return speech;
}

// MOV text samples start with a 16-bit big-endian byte count, so text is cut at 65535 bytes: 300
// bytes of text get the prefix 1, 44 (1 * 256 + 44). Other codecs take the bare text.
std::string SubtitlePayload(AVCodecID codec, const std::string& text)
{
    if (codec != AV_CODEC_ID_MOV_TEXT)
        return text;
    const size_t length = std::min<size_t>(text.size(), 65535);
    std::string payload;
    payload.push_back(static_cast<char>(length >> 8));
    payload.push_back(static_cast<char>(length & 0xFF));
    payload.append(text, 0, length);
    return payload;
}

// Writes one packet of the bytes; the packet's own buffer, so the muxer may keep it.
int WritePacket(AVFormatContext* output, int stream, const std::string& bytes, int64_t time, int64_t duration)
{
    // Time and duration are in the stream's own time base, so callers convert first. Returns a
    // negative AVERROR on failure and leaves it to the caller whether that is fatal.
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
        av_packet_free(&packet);
        return AVERROR(ENOMEM);
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = packet->dts = time;
    packet->duration = duration;
    // Each subtitle or picture is complete in one packet and depends on no earlier one, hence the
    // key flag.
    packet->flags |= AV_PKT_FLAG_KEY;
    packet->stream_index = stream;
    const int result = av_interleaved_write_frame(output, packet);
    // The muxer has taken over the packet's buffer by now; this releases the emptied packet
    // structure.
    av_packet_free(&packet);
    return result;
}

// Stream -1 lets libavformat pick the stream, and the backward flag accepts a key frame at or
// before time 0. False means the input cannot be rewound.
bool SeekToStart(AVFormatContext* input)
{
    return av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
}

// FFmpeg names an ID3, FLAC or Vorbis picture's type in its stream's
// comment; this is the one players show.
constexpr const char* kFrontCoverComment = "Cover (front)";

// Takes the first candidate that yields bytes and stops there; candidates that fail are passed
// over, and metadata stays untouched if none succeeds. It may move the read position, and seeks
// back to the start after reading packets.
void ExtractArtwork(AVFormatContext* input, MetaData& metadata)
{
    // The front cover first, then the pictures in stream order.
    std::vector<unsigned> order;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (GetStreamTag(input->streams[i], "comment") == kFrontCoverComment)
            order.push_back(i);
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (GetStreamTag(input->streams[i], "comment") != kFrontCoverComment)
            order.push_back(i);
    for (unsigned i : order) {
        AVStream* stream = input->streams[i];
        const AVCodecID codec = stream->codecpar->codec_id;
        if (codec != AV_CODEC_ID_PNG && codec != AV_CODEC_ID_MJPEG)
            continue;
        const std::string mime = Lower(GetStreamTag(stream, "mimetype"));
        const std::string file = Lower(GetStreamTag(stream, "filename"));
        auto endsWith = [&file](const char* tail) {
            // The size test comes first because the subtraction would wrap around for a name
            // shorter than the tail.
            return file.size() >= std::strlen(tail) && file.compare(file.size() - std::strlen(tail), std::string::npos, tail) == 0;
        };
        // A PNG or MJPEG stream may also be the movie itself, so it counts as a picture only if it
        // is flagged as attached, has an image MIME type or has an image file name.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && mime.rfind("image/", 0) != 0 &&
            !endsWith(".jpg") && !endsWith(".png") && !endsWith(".jpeg"))
            continue;
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_ATTACHMENT) {
            PN_LOG_ERROR << "ExtractArtwork: attached pic is not video/attachment?";
            continue;
        }
        // The bytes are sought from the cheapest place to the dearest: the picture libavformat
        // already holds, then the codec extradata, where attachments keep their file, and last the
        // stream's first non-empty packet, which means reading through the file.
        std::string bytes;
        if (stream->attached_pic.data && stream->attached_pic.size > 0)
            bytes.assign(reinterpret_cast<const char*>(stream->attached_pic.data), stream->attached_pic.size);
        else if (stream->codecpar->extradata_size >= 1)
            bytes.assign(reinterpret_cast<const char*>(stream->codecpar->extradata), stream->codecpar->extradata_size);
        else {
            // A file that cannot seek back may still have a picture in
            // another stream.
            if (!SeekToStart(input)) {
                PN_LOG_WARN << "ExtractArtwork: cannot seek to the start for stream " << i;
                continue;
            }
            AVPacket* packet = av_packet_alloc();
            // Packets of other streams are read and dropped until one of this stream has data; the
            // end of the file or a read error leaves bytes empty.
            while (packet && bytes.empty() && av_read_frame(input, packet) == 0) {
                if (packet->stream_index == stream->index && packet->size > 0)
                    bytes.assign(reinterpret_cast<const char*>(packet->data), packet->size);
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            // Reading has moved the input on, so it goes back for whoever reads next.
            SeekToStart(input);
        }
        if (bytes.empty()) {
            PN_LOG_WARN << "ExtractArtwork: Artwork stream has no attached_pic, extradata, or packets.";
            continue;
        }
        metadata.SetArtwork(Image(codec == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg", bytes));
        return;
    }
}

// Skips to the first run of digits and takes a count only if a slash follows directly: "3/12"
// gives track 3 of 12, "Track 07" gives track 7 and leaves the count alone. Without digits nothing
// is set.
void ReadTrack(const std::string& value, MetaData& metadata)
{
    size_t at = 0;
    while (at < value.size() && !std::isdigit(static_cast<unsigned char>(value[at])))
        ++at;
    if (at == value.size())
        return;
    size_t end = at;
    while (end < value.size() && std::isdigit(static_cast<unsigned char>(value[end])))
        ++end;
    metadata.SetTrackNumber(std::atoi(value.substr(at, end - at).c_str()));
    if (end < value.size() && value[end] == '/')
        metadata.SetTrackCount(std::atoi(value.c_str() + end + 1));
}

} // namespace

// A null stream, a missing tag and an empty tag all give an empty string. With flags 0 the key
// must match in full, but its case is ignored.
std::string GetStreamTag(const AVStream* stream, const std::string& key)
{
    if (!stream)
        return {};
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key.c_str(), nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

// Sets subtitleStream to the index of the speech stream, or to -1 when there is none, and
// SendSubtitlePackets relies on that. A frame rate of 0 or less leaves out chapters and speech, as
// their positions could not be expressed in time.
void FFMpegSetMetadata(AVFormatContext* output, const MetaData& metadata, int frameRate, SampleTime frameCount,
                       int* subtitleStream)
{
    *subtitleStream = -1;
    const std::pair<const char*, std::string> tags[] = {
        {"title", metadata.Title()}, {"album", metadata.Album()},   {"artist", metadata.Artist()},
        {"date", metadata.Year()},   {"genre", metadata.Genre()},   {"comment", metadata.Comments()},
    };
    for (const auto& [key, value] : tags)
        if (!value.empty())
            av_dict_set(&output->metadata, key, value.c_str(), 0);
    std::string track;
    if (metadata.TrackNumber() != 0)
        track = std::to_string(metadata.TrackNumber());
    if (metadata.TrackCount() != 0)
        track += "/" + std::to_string(metadata.TrackCount());
    if (!track.empty())
        av_dict_set(&output->metadata, "track", track.c_str(), 0);

    // Works on a copy, since the speech markers removed here are still needed for the subtitle
    // stream below.
    Markers chapters = metadata.Markers();
    chapters.RemoveSpeechMarkers();
    if (!chapters.Empty() && frameRate > 0) {
        // Chapters run from one marker to the next and the last to the end of the sound. With
        // markers at 48000 and 96000 in 144000 frames, the list becomes an unnamed chapter 0 to
        // 48000, then 48000 to 96000, then 96000 to 144000.
        std::vector<Marker> list;
        if (chapters.At(0).Position() != 0)
            list.emplace_back(0, "");
        for (int i = 0; i < chapters.Size(); ++i)
            list.push_back(chapters.At(i));
        // The output context frees its chapters with FFmpeg's own allocator, so both the array and
        // its entries must come from av_mallocz.
        output->chapters = static_cast<AVChapter**>(av_mallocz(sizeof(AVChapter*) * list.size()));
        if (!output->chapters)
            ThrowIfAVError("FFMpegSetMetadata, av_mallocz chapters", AVERROR(ENOMEM));
        for (size_t i = 0; i < list.size(); ++i) {
            auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!chapter)
                ThrowIfAVError("FFMpegSetMetadata, av_mallocz chapter", AVERROR(ENOMEM));
            output->chapters[i] = chapter;
            // Raised with each entry, so that if a later allocation throws, the context counts
            // exactly the chapters it holds.
            output->nb_chapters = static_cast<unsigned>(i + 1);
            const SampleTime start = list[i].Position();
            SampleTime end = i + 1 < list.size() ? list[i + 1].Position() : frameCount;
            // Markers sharing a frame, or one at or past the end of the sound, still get a chapter
            // one frame long.
            if (end <= start)
                end = start + 1;
            chapter->id = static_cast<int64_t>(i);
            chapter->time_base = AVRational{1, frameRate};
            chapter->start = start;
            chapter->end = end;
            av_dict_set(&chapter->metadata, "title", list[i].Name().c_str(), 0);
        }
    }

    if (frameRate > 0 && metadata.Markers().HasSpeechMarkers()) {
        if (AVStream* stream = avformat_new_stream(output, nullptr)) {
            // Matroska stores speech as SubRip text, other containers as MOV text; SubtitlePayload
            // later chooses its layout by this codec.
            const bool matroska = std::strcmp(output->oformat->name, "matroska") == 0;
            stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            stream->codecpar->codec_id = matroska ? AV_CODEC_ID_SUBRIP : AV_CODEC_ID_MOV_TEXT;
            stream->time_base = AVRational{1, frameRate};
            av_dict_set(&stream->metadata, "title", kSpeechTitle, 0);
            av_dict_set(&stream->metadata, "language", "und", 0);
            *subtitleStream = stream->index;
        } else {
            PN_LOG_ERROR << "SetSpeechMarkersAsSubtitles: Failed to create subtitle stream.";
        }
    }

    const Image picture = metadata.Artwork();
    if (picture.IsValid()) {
        // SendArtworkPacket makes the same test, so for this muxer neither a picture stream nor a
        // packet is produced.
        if (std::strcmp(output->oformat->name, "mov") == 0) {
            PN_LOG_WARN << "SetArtwork: MOV cover artwork is not supported by ffmpeg muxer.";
        } else if (AVStream* stream = avformat_new_stream(output, nullptr)) {
            const std::string& mime = picture.MimeType();
            if (mime != "image/png" && mime != "image/jpeg")
                PN_LOG_ERROR << "SetArtwork, unknown mime: " << mime;
            stream->disposition = AV_DISPOSITION_ATTACHED_PIC;
            stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            stream->codecpar->codec_id = mime == "image/png" ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
            // If either dimension is unknown, both become 1, because many muxers refuse a video
            // stream without a size.
            stream->codecpar->width = picture.Width() > 0 && picture.Height() > 0 ? picture.Width() : 1;
            stream->codecpar->height = picture.Width() > 0 && picture.Height() > 0 ? picture.Height() : 1;
            // Muxers that type their pictures take the type from the comment.
            av_dict_set(&stream->metadata, "comment", kFrontCoverComment, 0);
            // Matroska keeps the picture as an attached file, which needs a type and a name;
            // ExtractArtwork recognises pictures by these same tags.
            if (std::strcmp(output->oformat->name, "matroska") == 0) {
                av_dict_set(&stream->metadata, "mimetype", mime.c_str(), 0);
                av_dict_set(&stream->metadata, "filename", mime == "image/png" ? "cover.png" : "cover.jpg", 0);
            }
        } else {
            PN_LOG_ERROR << "Failed allocating attachment stream.";
        }
    }
}

// Finds the stream FFMpegSetMetadata made by its disposition and sends the encoded image as a
// single packet at time 0. A write error goes to ThrowIfAVError, unlike subtitle errors, which are
// logged and end the sending.
void SendArtworkPacket(AVFormatContext* output, const Image& picture)
{
    if (!picture.IsValid() || std::strcmp(output->oformat->name, "mov") == 0)
        return;
    for (unsigned i = 0; i < output->nb_streams; ++i) {
        const AVStream* stream = output->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (stream->disposition == AV_DISPOSITION_ATTACHED_PIC &&
            (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_ATTACHMENT)) {
            ThrowIfAVError("av_interleaved_write_frame, for artwork",
                           WritePacket(output, stream->index, picture.Encoded(), 0, 0));
            return;
        }
    }
    PN_LOG_ERROR << "SendArtworkPacket: Artwork stream not found.";
}

void SendSubtitlePackets(AVFormatContext* output, const MetaData& metadata, int subtitleStream, int frameRate)
{
    const std::vector<Marker> speech = SpeechMarkers(metadata);
    if (subtitleStream < 0 || frameRate == 0 || speech.empty())
        return;
    const AVStream* stream = output->streams[subtitleStream];
    const AVCodecID codec = stream->codecpar->codec_id;
    // This packet at time 0 names the stream for readers that do not see its title. It also pins
    // the stream's start to 0: the reader subtracts the start time, so without it a first marker
    // at 5 seconds would come back at 0.
    if (WritePacket(output, subtitleStream, SubtitlePayload(codec, kSpeechTitle), 0, 1) < 0) {
        PN_LOG_ERROR << "SendSubtitlePackets: Failed writing sentinel packet.";
        return;
    }
    const AVRational rate{1, frameRate};
    for (size_t i = 0; i < speech.size(); ++i) {
        const SampleTime position = speech[i].Position();
        // A text lasts until the next marker, the last one for a second, and at least one frame.
        // At 48000 Hz, markers at 48000, 48000 and 96000 last 1, 48000 and 48000 frames.
        const SampleTime next = i + 1 < speech.size() ? speech[i + 1].Position() : position + frameRate;
        const SampleTime duration = std::max(next, position + 1) - position;
        // The muxer may have replaced the stream's time base when the header was written, so
        // frames are converted to the current one. With 1/1000 at 48000 Hz, frame 96000 becomes
        // 2000, while frame 100 becomes 2 and reads back as 96.
        if (WritePacket(output, subtitleStream, SubtitlePayload(codec, speech[i].Text()),
                        av_rescale_q(position, rate, stream->time_base),
                        av_rescale_q(duration, rate, stream->time_base)) < 0) {
            PN_LOG_ERROR << "SendSubtitlePackets: Failed writing subtitle packet " << i;
            return;
        }
    }
}

// Artwork and tags are read whatever the frame rate; chapters and speech need one to turn times
// into frames. Chapters go first, because the speech markers are added to the markers they leave
// in metadata.
void FFMpegGetMetadata(AVFormatContext* input, MetaData& metadata, int frameRate)
{
    ExtractArtwork(input, metadata);

    const AVDictionaryEntry* entry = nullptr;
    // An empty key with the ignore-suffix flag matches each entry in turn, continuing from the one
    // passed in.
    while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = Lower(entry->key);
        const std::string value = entry->value ? entry->value : "";
        if (key == "title")
            metadata.SetTitle(value);
        else if (key == "album")
            metadata.SetAlbum(value);
        else if (key == "artist")
            metadata.SetArtist(value);
        else if (key == "date" || key == "date_released")
            metadata.SetYear(value);
        else if (key == "genre")
            metadata.SetGenre(value);
        else if (key == "comment")
            metadata.SetComments(value);
        else if (key == "track")
            ReadTrack(value, metadata);
        else
            PN_LOG_WARN << "Unhandled ffmpeg metadata key: " << entry->key;
    }
    if (frameRate == 0)
        return;
    const AVRational rate{1, frameRate};

    if (input->nb_chapters > 0) {
        Markers markers;
        for (unsigned i = 0; i < input->nb_chapters; ++i) {
            const AVChapter* chapter = input->chapters[i];
            // A zero in the time base would make the conversion below divide by zero or put the
            // chapter at no real time.
            if (chapter->time_base.num == 0 || chapter->time_base.den == 0)
                continue;
            const SampleTime position = std::max<int64_t>(0, av_rescale_q(chapter->start, chapter->time_base, rate));
            std::string name;
            for (const AVDictionaryEntry* tag = nullptr;
                 (tag = av_dict_get(chapter->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));)
                if (Lower(tag->key) == "title") {
                    name = tag->value;
                    break;
                }
            // An unnamed first chapter is taken as the filler that the writer puts before a marker
            // not at frame 0, so it does not turn into a marker.
            if (i == 0 && name.empty())
                continue;
            markers.Add(Marker(position, name), false);
        }
        if (!markers.Empty())
            metadata.SetMarkers(markers);
    }

    bool hasSubtitles = false;
    int speechStream = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        hasSubtitles = true;
        // The first subtitle stream with the speech title wins. If none has it, the index stays -1
        // and the packet loop looks for the title as text instead.
        if (speechStream < 0 && GetStreamTag(input->streams[i], "title") == kSpeechTitle)
            speechStream = static_cast<int>(i);
    }
    if (!hasSubtitles)
        return;
    // Starts from the markers already present, chapters included, because SetMarkers at the end
    // stores this whole list.
    Markers markers = metadata.Markers();
    if (!SeekToStart(input)) {
        PN_LOG_ERROR << "ExtractSubtitleMarkers: Failed to seek to start.";
        return;
    }
    bool added = false;
    AVPacket* packet = av_packet_alloc();
    // Subtitles are spread through the file, so this reads all of its packets up to the end or the
    // first error.
    while (packet && av_read_frame(input, packet) == 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        if (packet->data && packet->size > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            std::string text;
            if (stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT) {
                if (packet->size > 2) {
                    const size_t length = size_t(packet->data[0]) << 8 | packet->data[1];
                    // The stored length is limited to the bytes that follow the two-byte prefix,
                    // so a wrong length cannot read past the packet. Anything after the text is
                    // ignored.
                    text.assign(reinterpret_cast<const char*>(packet->data) + 2,
                                std::min<size_t>(length, static_cast<size_t>(packet->size) - 2));
                }
            } else {
                text.assign(reinterpret_cast<const char*>(packet->data), packet->size);
            }
            // The title text identifies the stream and never becomes a marker. It does not
            // override a stream already found, and subtitles of other streams are dropped.
            if (text == kSpeechTitle) {
                if (speechStream < 0)
                    speechStream = packet->stream_index;
            } else if (!text.empty() && packet->stream_index == speechStream) {
                // Times count from the stream's start, or from 0 if that is unknown, and positions
                // that would be negative become frame 0.
                const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                const SampleTime position = std::max<int64_t>(0, av_rescale_q(packet->pts - start, stream->time_base, rate));
                markers.Add(MakeSpeechMarker(position, text), false);
                added = true;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Leaves the input at the start again after the full read, so that decoding does not begin at
    // the end of the file.
    SeekToStart(input);
    if (added)
        metadata.SetMarkers(markers);
}

} // namespace PN
