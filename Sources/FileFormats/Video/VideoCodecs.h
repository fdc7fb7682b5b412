#pragma once
// The export settings' video codec choices against FFmpeg's codec ids, and
// the encoder each choice is written with. FFmpeg's headers stay out of here.

#include "SoundFile/FormatSettings.h"

#include <string>

struct AVCodec;
struct AVCodecContext;

namespace PN {

// AVCodecID values; `unknown_video_codec` for an id outside the table, and
// AV_CODEC_ID_NONE for `original` and `unknown_video_codec`.
FormatSettings::VideoCodec VideoCodecFromCodecID(int codecID);
int CodecIDFromVideoCodec(FormatSettings::VideoCodec codec);

// The preferred encoder by name for H.264 (libx264), HEVC (libx265) and AV1
// (libsvtav1) when this FFmpeg has it, else FFmpeg's default encoder for the
// id; null when there is none.
const AVCodec* FindVideoEncoder(int codecID);
// The name of the encoder FindVideoEncoder gives, empty when there is none.
std::string VideoEncoderName(int codecID);

// The settings with the video codec `original` replaced by the source's.
FormatSettings ResolveVideoCodec(const FormatSettings& settings, FormatSettings::VideoCodec source);

// The encoder's pixel formats (AVPixelFormat values ending with
// AV_PIX_FMT_NONE), or null when it takes any.
const int* SupportedPixelFormats(const AVCodecContext* context);

} // namespace PN
