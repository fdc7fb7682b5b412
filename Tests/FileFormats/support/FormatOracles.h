#pragma once
// What the outside tools make of a sound file: the oracles of the format tests.

#include "SoundFile/SoundData.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace PNTest {

// The file decoded by ffmpeg to interleaved 32-bit float; `inputOptions` go
// before "-i" (a raw codec, for one). Empty when ffmpeg fails.
std::vector<float> DecodeWithFFmpeg(const std::string& path, const std::vector<std::string>& inputOptions = {});

// Every frame of the data, read front to back in blocks.
std::vector<float> ReadAllFrames(PN::SoundData& data, PN::SampleTime block = 4096);

struct SoxInfo {
    int rate = 0;
    int channels = 0;
    long long samples = -1; // frames, as sox counts them
};
SoxInfo SoxInfoOf(const std::string& path);

// The container's tags as ffprobe reports them, keys lower-cased.
std::map<std::string, std::string> FFprobeTags(const std::string& path);

// sndfile-info's report of the file.
std::string SndfileInfo(const std::string& path);
// The summary's "Format : 0x..." code and "Frames :" count in that report, or -1.
int SndfileFormatCode(const std::string& report);
long long SndfileFrames(const std::string& report);
// The marker positions and names in that report: cue points of a WAV file
// ("Pos :") named by their "labl" texts, or the "MARK" entries of an AIFF file.
std::vector<std::pair<long long, std::string>> SndfileMarkers(const std::string& report);

// Runs `body` in a child process and returns its exit status (-1 when it did
// not exit normally). The child ends with _exit, so nothing of the test's
// state is torn down twice.
int RunInChild(const std::function<int()>& body);

} // namespace PNTest
