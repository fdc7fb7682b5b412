#pragma once
// Tags, artwork and chapters of MP4-family files (mp4, m4a, m4b, m4r). TagLib
// reads and writes the tag atoms; chapters (and speech markers, as a subtitle
// track) go in by remuxing the file with FFmpeg's stream copy, which also puts
// the movie header in front of the sound for players that stream.

#include "MetaData/MetaData.h"
#include "SoundFile/SoundData.h"

#include <string>

namespace PN {

// The file's tags (an MP4 tag class) and its chapters and speech markers at
// frame positions for the rate. A file that cannot be read gives empty tags.
MetaData ReadMP4MetaData(const std::string& path, double frameRate);

// Rewrites the finished file open at `fd` (an export's claimed temporary
// file, never reopened by name) with the tags, chapters and speech markers,
// movie header first, and an AAC file's gapless information (iTunSMPB).
// Nothing for a file that is not AAC when there is nothing else to write. Throws
// std::runtime_error when the file cannot be rewritten, so that the export
// fails instead of publishing an untagged file.
void WriteMP4MetaData(int fd, const std::string& name, const MetaData& metadata, double frameRate,
                      SampleTime frameCount);

// Installs the two as the sample-file layer's MP4 tag functions.
void InstallMP4MetaDataHooks();

} // namespace PN
