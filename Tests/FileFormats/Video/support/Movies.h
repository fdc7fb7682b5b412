#pragma once
// Movies made at test time with ffmpeg, and what ffmpeg and ffprobe report
// about them: the oracles of the movie reader's tests.

#include "FileFormats/Video/FFmpegValues.h"
#include "Support/RunTool.h"
#include "Utils/FDHandle.h"

#include <string>
#include <vector>

namespace PNTest {

// ffmpeg -y -v error <arguments> <path>; fails the test (and returns false) when ffmpeg does.
bool MakeMovie(const std::string& path, const std::vector<std::string>& arguments);

// Input arguments of a lavfi test picture with a frame counter: size, rate, seconds.
std::vector<std::string> TestPicture(int seconds, int rate = 25, const std::string& size = "160x120");
// Input arguments of a picture that is black, red, green, yellow, blue, … for
// seconds 0, 1, 2, 3, 4 … (bit 0 of the second is red, bit 1 green, bit 2 blue).
std::vector<std::string> ColourPerSecond(int seconds, int rate = 25, const std::string& size = "320x240");

// The MD5 of every decoded frame of the first video stream, in display order
// (ffmpeg's framemd5, no frames dropped or repeated).
std::vector<std::string> FrameHashes(const std::string& path);
// The same hash of a frame we decoded.
std::string FrameHash(const PN::AVFrameVal& frame);

// ffprobe's pts_time of every frame of the first video stream, in display order.
std::vector<double> ProbeFrameTimes(const std::string& path);
// ffprobe's value of one entry of the first video stream ("codec_name", "start_time", …).
std::string ProbeStream(const std::string& path, const std::string& entry);

// Puts the MP4's user data (where its cover picture lives) before its tracks,
// so that the demuxer makes the cover its first stream. False when the file
// has no user data to move.
bool MoveUserDataFirst(const std::string& path);

// Writes `out`: the samples of the MP4 `first` followed by those of `second`
// in one track with two sample descriptions, the second movie's configuration
// taking over at its first sample. Both have one video track of the same
// time scale, no edit list, no reordering and their index at the end.
bool JoinAsTwoSampleEntries(const std::string& first, const std::string& second, const std::string& out);

// The file opened read-only for the reader.
PN::FDHandle OpenMovie(const std::string& path);

} // namespace PNTest
