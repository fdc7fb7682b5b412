#pragma once
// The movie services the rest of the program calls: exporting a movie with a
// document's edited sound into place, naming a movie's video codec, reading a
// movie's size and rate, and a silent size-limited preview. Each runs on its
// caller's thread and starts none.

#include "FileFormats/Video/VideoExporter.h"

#include <string>

namespace PN {

// Writes the movie into a claimed sibling of `destination` and moves it over
// the destination when done; on failure (or a progress answering false) the
// sibling is deleted, the destination left as it was, and the exception
// goes on to the caller.
void ExportVideo(FDHandle source, const std::string& destination, const SoundDataPtr& sound, bool edit,
                 const FormatSettings& settings, const MetaData& metadata, const VideoExportProgress& progress,
                 const VideoTimeMap& timeMap, std::string* warnings, const VideoFrameMap& frameMap);

// The decoder's short and long names of the movie's first video stream
// (attached pictures skipped); false for an empty descriptor or a movie
// without one. A file that cannot be read throws FFmpeg's error, a stream
// without a decoder "avcodec_find_decoder: Couldn't find decoder".
bool FindVideoCodec(FDHandle fd, std::string& name, std::string& longName);
// The same, false (logged, without throwing) when the file cannot be read.
bool ProbeVideoCodec(FDHandle fd, std::string& name, std::string& longName);

void GetMovieInfo(const std::string& path, int& width, int& height, double& duration, double& frameRate,
                  FormatSettings::VideoCodec& codec);

// A silent, upright, constant-rate movie with even dimensions: H.264 for
// ".mp4" (fragmented when written through `write`), VP9 for ".webm".
void BuildPreview(const std::string& source, const std::string& destination, double maxDuration, int width,
                  int height, const VideoExportProgress& progress, const VideoWriteFunction& write);

} // namespace PN
