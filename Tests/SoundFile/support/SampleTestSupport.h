#pragma once
// Helpers for the tests of sample data, adapters, converters and cache files.

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"
#include "Support/RunTool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PN::SampleTest {

// Sample data held in memory, one vector per channel; counts its reads.
class MemoryData : public SoundData {
public:
    MemoryData(double frameRate, std::vector<std::vector<float>> channels);
    // `frames` frames of `channels` channels; sample (f, c) is f + 1000 * c.
    static std::shared_ptr<MemoryData> Ramp(int channels, PN::SampleTime frames, double frameRate = 48000);
    // Deinterleaves a buffer of `channels` channels.
    static std::shared_ptr<MemoryData> FromInterleaved(const std::vector<float>& samples, int channels,
                                                       double frameRate);

    const std::vector<float>& Channel(int c) const { return channels_[static_cast<size_t>(c)]; }
    int interleavedReads = 0;
    int channelReads = 0;
    bool interleavedOverride = false; // serve DoGetSamples itself instead of the base

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override;

private:
    std::vector<std::vector<float>> channels_;
};

// A source that delivers frames f = 0, 1, ... of a ramp (sample (f, c) is
// f + 1000 * c) at most `perCall` frames per read, up to `length` frames.
class RampSource : public SoundSource {
public:
    RampSource(int channels, PN::SampleTime length, PN::SampleTime perCall, double frameRate = 48000);
    void Stop() override { ++stops; }
    void Seek(PN::SampleTime frame) { position = frame; }

    PN::SampleTime position = 0;
    int reads = 0;
    int stops = 0;

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime numSamples) override;

private:
    PN::SampleTime length_;
    PN::SampleTime perCall_;
};

// Reads a source to its end in blocks of `block` frames.
std::vector<float> ReadAll(SoundSource& source, PN::SampleTime block = 4096);

std::vector<char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const void* data, size_t size);
std::vector<float> ReadFloatFile(const std::string& path);
std::vector<int16_t> ReadInt16File(const std::string& path);

// Open descriptors of this process, counted in /proc/self/fd.
int CountOpenDescriptors();

} // namespace PN::SampleTest
