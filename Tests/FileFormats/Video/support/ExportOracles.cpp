/*
 * Gets plain numbers and strings out of ffprobe, ffmpeg and raw file bytes, so that a test can
 * judge a movie without the code that wrote it. The stream probes parse a tool's printed text and
 * don't look at its exit code: when nothing is printed they give 0 or an empty string. Decoding
 * sound and measuring PSNR go through a file in a scratch folder and do fail the test on a bad
 * exit code. For sound, a generated sine can serve as the source, be decoded again from the movie
 * and then be compared with the original in decibels.
 */
#include "FileFormats/Video/support/ExportOracles.h"

#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace PNTest {

PN::SoundDataPtr SineSound(double seconds, int channels, double rate)
{
    // A fractional frame is cut off: 0.5 s at 48000 gives 24000 frames.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels), std::vector<float>(frames));
    // Each channel has its own pitch, so swapped or mixed channels show up as an error.
    for (int c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f)
            samples[size_t(c)][f] = 0.5f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 220.0 * c) * f / rate));
    return std::make_shared<PN::SampleTest::MemoryData>(rate, std::move(samples));
}

namespace {
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
} // namespace

int CountStreams(const std::string& path, const std::string& type)
{
    // These output options print bare values, one a line, so a whole line can be compared with the
    // type.
    const ToolResult result = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1", path});
    int count = 0;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        count += line == type;
    return count;
}

std::string ProbeEntry(const std::string& path, const std::string& stream, const std::string& entry)
{
    return Trimmed(RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entry,
                            "-of", "default=nw=1:nk=1", path})
                       .out);
}

double StreamEnd(const std::string& path, const std::string& stream)
{
    const ToolResult result = RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                       "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    // The largest end is kept, not the last one, because packets are listed in decoding order and
    // B-frames may follow a later frame.
    double end = 0;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // A line "1.96,0.04" ends at 2.0. A value printed as N/A makes stod throw, and that packet
        // is passed over.
        try {
            end = std::max(end, std::stod(line.substr(0, comma)) + std::stod(line.substr(comma + 1)));
        } catch (const std::exception&) {
        }
    }
    return end;
}

std::vector<float> DecodeSound(const std::string& path)
{
    ScratchFolder folder;
    const ToolResult result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f",
                                       "f32le", "-c:a", "pcm_f32le", folder / "s.raw"});
    EXPECT_EQ(result.exitCode, 0) << "decoding the sound of " << path;
    const std::string bytes = ReadFile(folder / "s.raw");
    // The division drops a trailing partial sample, and the copy below then takes whole floats
    // only.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double ErrorDecibels(const std::vector<float>& decoded, PN::SoundData& sound, int search)
{
    const int channels = sound.ChannelCount();
    std::vector<float> expected(static_cast<size_t>(sound.MaxFrameCount()) * channels);
    sound.GetSamples(expected.data(), 0, sound.MaxFrameCount());
    // A codec may add or lose samples at the end, so only the common length counts.
    const long frames = std::min<long>(long(decoded.size()) / channels, sound.MaxFrameCount());
    // The frames compared, the same at every offset: [search, frames - search).
    if (frames - search <= search)
        return std::numeric_limits<double>::infinity();
    // This counts samples, not frames: 48000 frames, a search of 1000 and two channels give 92000.
    // Keeping `search` frames free at both ends lets the window slide without leaving the decoded
    // data.
    const size_t span = size_t(frames - 2 * search) * size_t(channels);
    const float* want = expected.data() + size_t(search) * size_t(channels);
    double signal = 0;
    for (size_t i = 0; i < span; ++i)
        signal += double(want[i]) * want[i];
    // Silence has no ratio to measure against, so it gets the worst result, as does sound too
    // short to compare.
    if (signal <= 0)
        return std::numeric_limits<double>::infinity();
    // The error energy at an offset is the decoded energy over the span less
    // twice the correlation (the signal's energy is the same at every offset):
    // the best alignment costs one dot product an offset, with the energies
    // from running sums. Its error is then measured directly.
    std::vector<double> energy(size_t(frames) * size_t(channels) + 1, 0.0);
    // energy[i] is the sum of the squares of the first i samples, so any window's energy is one
    // subtraction.
    for (size_t i = 0; i + 1 < energy.size(); ++i)
        energy[i + 1] = energy[i] + double(decoded[i]) * decoded[i];
    int bestOffset = 0;
    double bestScore = std::numeric_limits<double>::infinity();
    for (int offset = -search; offset <= search; ++offset) {
        // The window starts at frame 0 for -search and at frame 2 * search for +search.
        const size_t start = size_t(search + offset) * size_t(channels);
        const float* got = decoded.data() + start;
        double correlation = 0;
        for (size_t i = 0; i < span; ++i)
            correlation += double(got[i]) * want[i];
        const double score = energy[start + span] - energy[start] - 2 * correlation;
        if (score < bestScore) {
            bestScore = score;
            bestOffset = offset;
        }
    }
    // Summing the differences themselves avoids subtracting large, nearly equal sums, where
    // rounding would swamp a tiny error.
    const float* got = decoded.data() + size_t(search + bestOffset) * size_t(channels);
    double error = 0;
    for (size_t i = 0; i < span; ++i)
        error += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
    // An error of a thousandth of the signal's energy gives -30 dB.
    return error == 0 ? -std::numeric_limits<double>::infinity() : 10 * std::log10(error / signal);
}

std::vector<double> FramePSNR(const std::string& path, const std::string& reference)
{
    ScratchFolder folder;
    const std::string stats = folder / "psnr.log";
    const ToolResult result =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-i", reference, "-lavfi",
                 "[0:v:0][1:v:0]psnr=stats_file=" + stats, "-f", "null", "-"});
    EXPECT_EQ(result.exitCode, 0) << "psnr of " << path << " against " << reference;
    std::vector<double> values;
    std::istringstream in(ReadFile(stats));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("psnr_avg:");
        if (at == std::string::npos)
            continue;
        // The label is 9 characters long and the value runs to the next space, or to the line's
        // end if there is none. Identical frames are printed as "inf".
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        values.push_back(value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value));
    }
    return values;
}

bool HasBox(const std::string& path, const std::string& type)
{
    // The raw bytes are searched without walking the boxes, so a nested box is found at any depth.
    return ReadFile(path).find(type) != std::string::npos;
}

} // namespace PNTest
