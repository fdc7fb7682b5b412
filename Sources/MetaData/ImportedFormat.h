#pragma once
// What a document's sound was read as: the source's sample format and codec,
// the tags read from the file, a few facts about MPEG audio sources, the frame
// rate the tag time reference counts in, and whether it came from a video.

#include "MetaData/MetaData.h"

namespace PN {

struct ImportedFormat {
    // The codec is the export settings' codec number (0 is "none", the plain
    // form of the container).
    ImportedFormat(int bitDepth = 16, int codec = 0) : bitDepth(bitDepth), codec(codec) {}

    int bitDepth = 16;       // bits per sample of the source, 0 for lossy sources
    bool floatingPoint = false;
    int codec = 0;
    MetaData metadata;
    bool vbr = false;        // MPEG audio: variable bit rate
    bool jointStereo = true; // MPEG audio: joint stereo
    int bitrate = 0;         // MPEG audio: kbit/s
    double frameRate = 1.0;  // the rate of the data read; tag time references count in it
    bool isMovie = false;
};

} // namespace PN
