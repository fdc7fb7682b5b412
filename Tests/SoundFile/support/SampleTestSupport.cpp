/*
 * Provides in-memory sample data, a ramp source and raw file helpers for the sample tests.
 * MemoryData serves stored channels through the SoundData hooks, while RampSource computes its
 * samples from a moving position; both count their reads so tests can see how they were used.
 * ReadAll drains any source, and the typed file readers reinterpret what ReadFileBytes returns.
 */
#include "SoundFile/support/SampleTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>


namespace PN::SampleTest {

MemoryData::MemoryData(double frameRate, std::vector<std::vector<float>> channels)
    : SoundData(frameRate, static_cast<int>(channels.size()),
                [&] {
                    // The base is initialised before channels_, so the lengths are taken from the
                    // parameter here, before its contents are moved away.
                    std::vector<PN::SampleTime> counts;
                    for (auto& c : channels)
                        counts.push_back(static_cast<PN::SampleTime>(c.size()));
                    return counts;
                }()),
      channels_(std::move(channels))
{
}

std::shared_ptr<MemoryData> MemoryData::Ramp(int channels, PN::SampleTime frames, double frameRate)
{
    std::vector<std::vector<float>> data(static_cast<size_t>(channels));
    // Values repeat across channels from frame 1000 on: frame 1000 of channel 0 equals frame 0 of
    // channel 1.
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            data[static_cast<size_t>(c)].push_back(static_cast<float>(f + 1000 * c));
    return std::make_shared<MemoryData>(frameRate, std::move(data));
}

std::shared_ptr<MemoryData> MemoryData::FromInterleaved(const std::vector<float>& samples, int channels,
                                                        double frameRate)
{
    std::vector<std::vector<float>> data(static_cast<size_t>(channels));
    // With 2 channels, samples 0, 2, 4 go to channel 0 and 1, 3, 5 to channel 1. An incomplete
    // last frame leaves the first channels one sample longer. The channel count must not be 0.
    for (size_t i = 0; i < samples.size(); ++i)
        data[i % static_cast<size_t>(channels)].push_back(samples[i]);
    return std::make_shared<MemoryData>(frameRate, std::move(data));
}

int MemoryData::DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count)
{
    // Counted before the choice below, so the number covers both ways of serving the read.
    ++interleavedReads;
    if (!interleavedOverride)
        return SoundData::DoGetSamples(interleaved, first, count);
    const int channels = ChannelCount();
    for (PN::SampleTime f = 0; f < count; ++f)
        for (int c = 0; c < channels; ++c) {
            const auto& ch = channels_[static_cast<size_t>(c)];
            const PN::SampleTime i = first + f;
            // Channels may differ in length; a shorter one is filled up with silence, and the full
            // count is reported even past the end.
            interleaved[f * channels + c] = i < static_cast<PN::SampleTime>(ch.size()) ? ch[static_cast<size_t>(i)] : 0.0f;
        }
    return static_cast<int>(count);
}

int MemoryData::DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count)
{
    ++channelReads;
    const auto& ch = channels_[static_cast<size_t>(channel)];
    // There is no padding here: the range asked for must lie within this channel.
    std::copy_n(ch.begin() + first, count, out);
    return static_cast<int>(count);
}

RampSource::RampSource(int channels, PN::SampleTime length, PN::SampleTime perCall, double frameRate)
    : SoundSource(frameRate, channels), length_(length), perCall_(perCall)
{
}

int RampSource::DoGetSamples(float* interleaved, PN::SampleTime numSamples)
{
    ++reads;
    // The smallest of the request, the per-call cap and what is left wins: at position 900 of 1000
    // with a cap of 300, a request for 4096 gives 100. The outer max yields 0 when a seek went
    // past the end.
    const PN::SampleTime n = std::max<PN::SampleTime>(0, std::min({numSamples, perCall_, length_ - position}));
    for (PN::SampleTime f = 0; f < n; ++f)
        for (int c = 0; c < ChannelCount(); ++c)
            interleaved[f * ChannelCount() + c] = static_cast<float>(position + f + 1000 * c);
    position += n;
    return static_cast<int>(n);
}

std::vector<float> ReadAll(SoundSource& source, PN::SampleTime block)
{
    std::vector<float> all;
    std::vector<float> buffer(static_cast<size_t>(block * source.ChannelCount()));
    for (;;) {
        // Only 0 means the end. A short read is normal, as RampSource may deliver less than a
        // block each time.
        const int n = source.GetSamples(buffer.data(), block);
        if (n == 0)
            break;
        // The count is in frames, so it is multiplied by the channels to get samples.
        all.insert(all.end(), buffer.begin(), buffer.begin() + n * source.ChannelCount());
    }
    return all;
}

std::vector<char> ReadFileBytes(const std::string& path)
{
    std::vector<char> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    char buffer[65536];
    ssize_t n;
    // A read may return less than the buffer holds, so only what arrived is appended before asking
    // again.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

void WriteFileBytes(const std::string& path, const void* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            break;
        // A write may take only part of the data; the next one continues after the bytes already
        // accepted.
        p += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

std::vector<float> ReadFloatFile(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    // Division drops an incomplete value at the end: 10 bytes give 2 floats. The bytes are copied
    // as they are, so the file must be in the host's byte order.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::vector<int16_t> ReadInt16File(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    // Works as ReadFloatFile does, with 2-byte values: 5 bytes give 2.
    std::vector<int16_t> values(bytes.size() / sizeof(int16_t));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(int16_t));
    return values;
}

int CountOpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    // Without /proc the result is -1, which a caller comparing two counts would see as equal.
    if (!dir)
        return -1;
    // Skips "." and ".."; the other entries are named after descriptor numbers. The directory is
    // still open here, so its own descriptor is among them.
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1; // the listing's own descriptor
}

} // namespace PN::SampleTest
