/*
 * Carries out whole-movie jobs on top of VideoExporter and VideoFrameExtractor: an export moved
 * into place, codec look-ups, a size and rate query, and a preview. ExportVideo has the exporter
 * write to a temporary beside the destination and replaces the destination only after the exporter
 * is gone. FindVideoCodec opens the container itself through a descriptor reader, and
 * ProbeVideoCodec wraps it to turn exceptions into false. InitFFmpeg runs before any other FFmpeg
 * work on these paths.
 */
#include "FileFormats/Video/MovieExport.h"

#include "FileFormats/Video/DescriptorIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/VideoCodecs.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/Stopwatch.h"
#include "Utils/TempFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace PN {

void ExportVideo(FDHandle source, const std::string& destination, const SoundDataPtr& sound, bool edit,
                 const FormatSettings& settings, const MetaData& metadata, const VideoExportProgress& progress,
                 const VideoTimeMap& timeMap, std::string* warnings, const VideoFrameMap& frameMap)
{
    InitFFmpeg();
    // Deleted when `temporary` goes, unless ReplaceItem has moved it into place.
    TempFileCleanerPtr temporary = ClaimTempSibling(destination);
    {
        // The enclosing block destroys the exporter before the move, so nothing done in its
        // destructor can come after the file has taken its final place.
        VideoExporter exporter(std::move(source), destination, sound, edit, settings, metadata, {}, -1, -1, {},
                               false, false, temporary->file.FD());
        exporter.ExportLoop(progress, timeMap, warnings, 0, frameMap);
    }
    if (!ReplaceItem(destination, temporary))
        throw std::runtime_error("VideoExporter: failed exporting (rename)");
}

bool FindVideoCodec(FDHandle fd, std::string& name, std::string& longName)
{
    InitFFmpeg();
    if (!fd.Valid())
        return false;
    // Declared before `cleanup` and so destroyed after it: the format context is closed while the
    // I/O context it reads through still exists.
    FDAVIOReader reader(std::move(fd));
    AVCleanup cleanup;
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        throw AVError("avformat_alloc_context", AVERROR(ENOMEM));
    // With pb set, FFmpeg reads through the descriptor, and the empty name below is not opened as
    // a file.
    format->pb = reader.Context();
    // avformat_open_input frees the context itself when it fails.
    ThrowIfAVError("avformat_open_input", avformat_open_input(&format, "", nullptr, nullptr));
    // Registered only after a successful open; doing it earlier would free the context twice when
    // opening fails.
    cleanup.Add(format);
    ThrowIfAVError("avformat_find_stream_info", avformat_find_stream_info(format, nullptr));
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // Cover art is stored as a video stream too, and in a file that lists it first it would be
        // named as the movie's codec.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        // The first real video stream decides: a missing decoder throws even if a later stream has
        // one.
        if (!decoder)
            throw std::runtime_error("avcodec_find_decoder: Couldn't find decoder");
        name = decoder->name;
        // FFmpeg allows a null long name, which must not be assigned to a std::string.
        longName = decoder->long_name ? decoder->long_name : "";
        return true;
    }
    return false;
}

bool ProbeVideoCodec(FDHandle fd, std::string& name, std::string& longName)
{
    try {
        // When no video stream is found, both strings keep the caller's values.
        return FindVideoCodec(std::move(fd), name, longName);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Couldn't find video codec: " << e.what();
        return false;
    }
}

void GetMovieInfo(const std::string& path, int& width, int& height, double& duration, double& frameRate,
                  FormatSettings::VideoCodec& codec)
{
    InitFFmpeg();
    VideoFrameExtractor extractor(FDHandle(path.c_str(), O_RDONLY | O_CLOEXEC));
    width = extractor.CodecContext()->width;
    height = extractor.CodecContext()->height;
    // FFmpeg gives the container's duration in microseconds, so 12500000 becomes 12.5 s.
    duration = double(extractor.FormatContext()->duration) / 1000000.0;
    // The rate is a fraction: 30000/1001 becomes about 29.97.
    frameRate = av_q2d(extractor.Stream()->r_frame_rate);
    codec = VideoCodecFromCodecID(extractor.CodecContext()->codec_id);
}

void BuildPreview(const std::string& source, const std::string& destination, double maxDuration, int width,
                  int height, const VideoExportProgress& progress, const VideoWriteFunction& write)
{
    InitFFmpeg();
    PN_STOPWATCH("build preview");
    FormatSettings settings;
    // A flat list in which each option name is followed by its value. Another extension leaves it
    // empty and the settings at their defaults.
    std::vector<std::string> options;
    const std::string extension = LowercaseExtension(destination);
    if (extension == "mp4") {
        settings.fileType = FormatSettings::FileType::mp4_video;
        settings.videoCodec = FormatSettings::VideoCodec::h264;
        // A key frame at least every 10 frames keeps seeking in the preview quick, and a scene-cut
        // threshold of 0 stops x264 from adding further ones at cuts.
        options = {"g", "10", "crf", "23", "sc_threshold", "0"};
    } else if (extension == "webm") {
        settings.fileType = FormatSettings::FileType::webm;
        settings.videoCodec = FormatSettings::VideoCodec::vp9;
        // For libvpx, a bit rate of 0 together with crf selects constant quality; otherwise the
        // rate would act as a cap.
        options = {"cpu-used", "5", "deadline", "good", "crf", "35", "b:v", "0"};
    }
    VideoExporter exporter(FDHandle(source.c_str(), O_RDONLY | O_CLOEXEC), destination, nullptr, false, settings,
                           MetaData(), options, width, height, write, true, true);
    exporter.ExportLoop(progress, {}, nullptr, maxDuration, {});
}

} // namespace PN
