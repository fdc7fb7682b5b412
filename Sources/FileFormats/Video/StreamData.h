#pragma once
// What a video stream says about itself beyond its codec: side data (the
// display matrix), its rotation in quarter turns, and the form of H.264/HEVC
// extradata (MP4 records or Annex B start codes).

#include <cstddef>
#include <cstdint>

struct AVStream;
struct AVCodecParameters;
struct AVPacketSideData;

namespace PN {

// The stream's side data of that type (an AVPacketSideDataType), or null when
// the stream is null or has none. FFmpeg 5.1 keeps it on the stream; later
// versions on its codec parameters.
const AVPacketSideData* StreamSideData(const AVStream* stream, int type);

// The display matrix's rotation as 0 to 3 counter-clockwise quarter turns;
// 0 without a matrix, and 0 (logged) for an angle that is no multiple of 90.
int DisplayRotationQuarterTurns(const AVStream* stream);

// The rotation in degrees the display matrix asks for, 0 without one.
double DisplayRotationDegrees(const AVStream* stream);

// True when H.264/HEVC extradata is an avcC/hvcC record (packets carry
// length-prefixed units), false for Annex B or other codecs.
bool HasMP4StyleExtradata(const AVCodecParameters* parameters);
bool IsLengthPrefixedH26x(const uint8_t* data, size_t size);

// Gives `destination` the display matrix of `source`, when the source has one.
// Throws AVError when out of memory.
void CopyDisplayMatrix(AVStream* destination, const AVStream* source);

// Replaces the parameters' extradata by a padded copy of the bytes (none for size 0).
void SetExtradata(AVCodecParameters* parameters, const uint8_t* data, size_t size);

} // namespace PN
