/*
 * Runs ffmpeg, sox, ffprobe and sndfile-info as child processes and turns what they print into
 * values a test can compare. A failed ffmpeg run comes back as an empty vector and a failed sox
 * query as -1, so callers have to check for those. The sndfile-info report is fetched once as text
 * and then handed to the separate parsers, which don't run the tool again.
 */
#include "FileFormats/support/FormatOracles.h"

#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

std::vector<float> DecodeWithFFmpeg(const std::string& path, const std::vector<std::string>& inputOptions)
{
    // ffmpeg applies options to the file that follows them, so the input options must stand before
    // "-i" and the raw output format after it.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
    argv.insert(argv.end(), {"-i", path, "-f", "f32le", "-"});
    const ToolResult result = RunTool(argv);
    if (result.exitCode != 0)
        return {};
    // The division drops a trailing partial sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    std::vector<float> samples(result.out.size() / sizeof(float));
    std::memcpy(samples.data(), result.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> ReadAllFrames(PN::SoundData& data, PN::SampleTime block)
{
    const size_t channels = static_cast<size_t>(data.ChannelCount());
    std::vector<float> all;
    std::vector<float> buffer(static_cast<size_t>(block) * channels);
    for (PN::SampleTime at = 0;;) {
        // The result counts frames, not floats. A short block doesn't end the loop, since the next
        // read starts right after the frames received.
        const int got = data.GetSamples(buffer.data(), at, block);
        if (got <= 0)
            break;
        // Appends just the filled part of the buffer: 100 stereo frames are 200 floats, and what
        // lies beyond is left from an earlier block.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<long>(static_cast<size_t>(got) * channels));
        at += got;
    }
    return all;
}

SoxInfo SoxInfoOf(const std::string& path)
{
    // Each option makes sox print one number, and stoll stops at the newline behind it.
    auto ask = [&](const char* option) {
        const ToolResult result = RunTool({"sox", "--i", option, path});
        return result.exitCode == 0 ? std::stoll(result.out) : -1;
    };
    SoxInfo info;
    info.rate = static_cast<int>(ask("-r"));
    info.channels = static_cast<int>(ask("-c"));
    info.samples = ask("-s");
    return info;
}

std::map<std::string, std::string> FFprobeTags(const std::string& path)
{
    const ToolResult result = RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                       "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> tags;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) != 0 || equals == std::string::npos)
            continue;
        // For "TAG:Title=A=B" the first '=' is at 9, so the key is the 5 characters from 4,
        // "Title", and the value keeps its own '=': "A=B".
        std::string key = line.substr(4, equals - 4);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        tags[key] = line.substr(equals + 1);
    }
    return tags;
}

std::string SndfileInfo(const std::string& path)
{
    return RunTool({"sndfile-info", path}).out;
}

int SndfileFormatCode(const std::string& report)
{
    std::vector<std::string> match;
    // The summary's line, not the one of the "fmt " chunk.
    static const PNTest::Pattern format(R"(\nFormat\s+:\s+0x([0-9A-Fa-f]{8}))");
    // The digits are read as hexadecimal, so "00010002" gives 65538.
    return format.Search(report, &match) ? std::stoi(match[1], nullptr, 16) : -1;
}

long long SndfileFrames(const std::string& report)
{
    std::vector<std::string> match;
    static const PNTest::Pattern frames(R"(\nFrames\s+:\s+(\d+))");
    return frames.Search(report, &match) ? std::stoll(match[1]) : -1;
}

std::vector<std::pair<long long, std::string>> SndfileMarkers(const std::string& report)
{
    std::vector<std::pair<long long, std::string>> markers;
    static const PNTest::Pattern cue(R"(Cue ID :\s*(\d+)\s+Pos :\s*(\d+))");
    static const PNTest::Pattern label(R"(labl : (\d+) : ([^\n]*))");
    static const PNTest::Pattern mark(R"(Mark ID\s*:\s*\d+\s*\n\s*Position\s*:\s*(\d+)\s*\n\s*Name\s*:\s*([^\n]*))");
    for (const std::vector<std::string>& found : mark.FindAll(report))
        markers.emplace_back(std::stoll(found[1]), found[2]);
    // The labels must be collected before the cues are walked, because a cue carries just an ID. A
    // cue without a label gets an empty name.
    std::map<std::string, std::string> labels;
    for (const std::vector<std::string>& found : label.FindAll(report))
        labels[found[1]] = found[2];
    for (const std::vector<std::string>& found : cue.FindAll(report))
        markers.emplace_back(std::stoll(found[2]), labels[found[1]]);
    return markers;
}

int RunInChild(const std::function<int()>& body)
{
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child has been reaped.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace PNTest
