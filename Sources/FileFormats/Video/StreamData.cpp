/*
 * Reads and writes what a stream carries beside its packets. The rotation functions share one
 * reader of the display matrix and turn its angle into degrees or quarter turns, with 0 for
 * whatever can't be used. The extradata functions tell MP4 records from Annex B by their first
 * bytes and replace extradata with the padding FFmpeg expects. Version switches hide where FFmpeg
 * keeps side data.
 */
#include "FileFormats/Video/StreamData.h"

#include "FileFormats/Video/FFmpegUtils.h"
#include "Utils/Logging.h"

#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace PN {

const AVPacketSideData* StreamSideData(const AVStream* stream, int type)
{
    if (!stream || !stream->codecpar)
        return nullptr;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    return av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data,
                                   static_cast<AVPacketSideDataType>(type));
#else
    for (int i = 0; i < stream->nb_side_data; ++i)
        if (stream->side_data[i].type == type)
            return &stream->side_data[i];
    return nullptr;
#endif
}

namespace {
bool DisplayMatrixAngle(const AVStream* stream, double& angle)
{
    const AVPacketSideData* data = StreamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX);
    if (!data || !data->data || data->size == 0)
        return false;
    // A short matrix would be read past its end.
    if (data->size < 9 * sizeof(int32_t))
        return false;
    // The angle is counter-clockwise, and NaN for a matrix that can't be inverted, so both callers
    // test for NaN.
    angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(data->data));
    return true;
}
} // namespace

double DisplayRotationDegrees(const AVStream* stream)
{
    double angle = 0.0;
    if (!DisplayMatrixAngle(stream, angle) || std::isnan(angle))
        return 0.0;
    return angle;
}

int DisplayRotationQuarterTurns(const AVStream* stream)
{
    double angle = 0.0;
    if (!DisplayMatrixAngle(stream, angle) || std::isnan(angle))
        return 0;
    // Rounds to the nearest quarter turn and accepts one degree of deviation. -90 gives q = -1,
    // and -1 & 3 is 3; 89.5 gives 1; 45 rounds to 1 but is 45 degrees off, so it is logged and
    // gives 0.
    const long long q = std::llround(angle / 90.0);
    if (std::fabs(angle - 90.0 * static_cast<double>(q)) <= 1.0)
        return static_cast<int>(q & 3);
    PN_LOG_ERROR << "Unsupported display matrix rotation " << angle << ". Only multiples of 90 can be baked.";
    return 0;
}

void CopyDisplayMatrix(AVStream* destination, const AVStream* source)
{
    if (!destination || !destination->codecpar)
        return;
    const AVPacketSideData* matrix = StreamSideData(source, AV_PKT_DATA_DISPLAYMATRIX);
    if (!matrix || !matrix->data || matrix->size == 0)
        return;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    AVPacketSideData* added =
        av_packet_side_data_new(&destination->codecpar->coded_side_data, &destination->codecpar->nb_coded_side_data,
                                AV_PKT_DATA_DISPLAYMATRIX, matrix->size, 0);
    if (!added)
        throw AVError("CopyDisplayMatrix, av_packet_side_data_new", AVERROR(ENOMEM));
    // The destination gets bytes of its own, so the source stream may be closed first.
    std::memcpy(added->data, matrix->data, matrix->size);
#else
    uint8_t* added = av_stream_new_side_data(destination, AV_PKT_DATA_DISPLAYMATRIX, matrix->size);
    if (!added)
        throw AVError("CopyDisplayMatrix, av_stream_new_side_data", AVERROR(ENOMEM));
    std::memcpy(added, matrix->data, matrix->size);
#endif
}

bool IsLengthPrefixedH26x(const uint8_t* data, size_t size)
{
    if (size == 0 || !data)
        return false;
    // Too short for a start code, so it counts as length-prefixed. The size checks come before the
    // bytes they guard: data[3] is read only from four bytes on.
    if (size < 3)
        return true;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1)
        return false;
    if (size == 3)
        return true;
    // 00 00 00 01 is the long start code and gives false; a record beginning 01 64 00 1F gives
    // true.
    return !(data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

bool HasMP4StyleExtradata(const AVCodecParameters* parameters)
{
    if (!parameters || (parameters->codec_id != AV_CODEC_ID_H264 && parameters->codec_id != AV_CODEC_ID_HEVC))
        return false;
    // A negative size is clamped first, since the cast would turn it into a huge one.
    return IsLengthPrefixedH26x(parameters->extradata, static_cast<size_t>(std::max(parameters->extradata_size, 0)));
}

void SetExtradata(AVCodecParameters* parameters, const uint8_t* data, size_t size)
{
    // The old bytes are freed first, so `data` must not point into them. Pointer and size are both
    // cleared before allocating, so a throw leaves valid, empty parameters.
    av_freep(&parameters->extradata);
    parameters->extradata_size = 0;
    if (size < 1)
        return;
    // FFmpeg's bitstream readers may read past the end, hence the zeroed padding, which
    // extradata_size leaves out.
    auto* bytes = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes)
        throw AVError("av_mallocz", AVERROR(ENOMEM));
    std::memcpy(bytes, data, size);
    parameters->extradata = bytes;
    parameters->extradata_size = static_cast<int>(size);
}

} // namespace PN
