#pragma once
// What ffprobe and ffmpeg say about the movies an export writes: stream
// counts, durations, decoded sound, per-frame PSNR against a reference.

#include "SoundFile/SoundData.h"

#include <memory>
#include <string>
#include <vector>

namespace PNTest {

// Sample data of a sine per channel (440 Hz, then 660 Hz, …) at half scale.
PN::SoundDataPtr SineSound(double seconds, int channels = 2, double rate = 48000);

// How many streams of that type ("video", "audio", "subtitle") the file has.
int CountStreams(const std::string& path, const std::string& type);
// ffprobe's value of a stream entry of the first stream of that type ("a:0", "v:0").
std::string ProbeEntry(const std::string& path, const std::string& stream, const std::string& entry);
// The end of the last frame of the first stream of that kind (pts + duration), in seconds.
double StreamEnd(const std::string& path, const std::string& stream);

// The first audio stream decoded by ffmpeg as interleaved float.
std::vector<float> DecodeSound(const std::string& path);
// The error of `decoded` against the sound's samples in dB (error energy over
// signal energy), at the best alignment within ±`search` frames.
double ErrorDecibels(const std::vector<float>& decoded, PN::SoundData& sound, int search);

// Per-frame PSNR (dB, infinite for identical frames) of the first video
// stream of `path` against that of `reference`, frame by frame.
std::vector<double> FramePSNR(const std::string& path, const std::string& reference);

// The path's bytes contain this four-character box type.
bool HasBox(const std::string& path, const std::string& type);

} // namespace PNTest
