#pragma once
// The bytes of files made to be slow to open: a WAV file with thousands of
// unnamed cue points, and an ID3v2 tag with thousands of frames to put in
// front of an MP3. Written byte by byte, since no tool writes such files;
// shared by the tests and the benchmarks that open them.

#include <string>

namespace PNTest {

// One second of 44.1 kHz 16-bit mono silence with `count` cue points and no
// labels; point i (from 0) has the identifier i + 1 and lies at frame 2 i.
std::string CuePointsWAV(int count);

// An ID3v2.3 tag of `count` TXXX frames, each with a description of its own
// ("d0", "d1", ...) and the value "v".
std::string ManyFramesID3Tag(int count);

} // namespace PNTest
