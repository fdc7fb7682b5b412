// The sound of an edit node served as WAV, MP3 and Ogg Vorbis over a loopback
// server, fetched with curl and checked with sox, lame, ogginfo and oggdec; and
// the stream objects on their own.

#include "HTTPServer/LevelMeterDataSource.h"
#include "HTTPServer/SoundStreams.h"
#include "HTTPServer/StreamableFile.h"
#include "HTTPServer/StreamableWAV.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "EffectStack/SoundEffect.h"
#include "SoundFile/SoundDataSource.h"
#include "Support/Diagnostics.h"
#include "Support/RunTool.h"

#include <boost/make_shared.hpp>
#include <civetweb.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

using namespace PNTest;

namespace {

// Interleaved samples in memory; reads reaching `failAt` throw, as a broken
// decoder would.
class SamplesData : public PN::SoundData {
public:
    // The base class is initialised before the members, so samples.size() is read while the vector
    // is still full; 132300 floats over 2 channels give 66150 frames.
    SamplesData(double rate, int channels, std::vector<float> samples, PN::SampleTime failAt)
        : SoundData(rate, channels, PN::SampleTime(samples.size()) / channels),
          samples_(std::move(samples)),
          failAt_(failAt)
    {
    }

protected:
    // Frame failAt_ is the first one that cannot be read: a block ending exactly there succeeds
    // and one going a frame further throws. With failAt_ at 20000, frames 16000 to 19999 are
    // copied, but asking for 4096 frames from 16000 fails as a whole and writes nothing. The range
    // is not checked against the length, so the caller has to keep it inside.
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        if (failAt_ >= 0 && first + count > failAt_)
            throw std::runtime_error("sample read failed");
        const size_t c = size_t(ChannelCount());
        std::memcpy(out, samples_.data() + size_t(first) * c, size_t(count) * c * sizeof(float));
        return int(count);
    }

private:
    std::vector<float> samples_;
    // Counted in frames, not floats; a negative value means that reads do not fail.
    PN::SampleTime failAt_;
};

// An edit node whose sound is fixed in advance, so that a test knows every sample a stream should
// carry. The data is made in the constructor and the same object is handed out by each build,
// which lets several requests share it.
class SamplesNode : public PN::SoundEffect {
public:
    // `failAt` 0: building the data throws; above 0: reads reaching that frame throw.
    SamplesNode(double rate, int channels, std::vector<float> samples, PN::SampleTime failAt = -1)
        : SoundEffect(channels, rate), frames_(PN::SampleTime(samples.size()) / channels),
          data_(failAt == 0 ? nullptr : std::make_shared<SamplesData>(rate, channels, std::move(samples), failAt))
    {
    }

protected:
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override
    {
        // A null data_ is how the constructor records failAt 0. The throw comes while the sound is
        // being built, before any sample could be read, unlike the failure inside SamplesData.
        if (!data_)
            throw std::runtime_error("cannot render");
        return data_;
    }
    PN::MCCache DoBuildPreviewCache() override
    {
        return PN::MCCache(ChannelCount(), PN::CacheNodePtr(new PN::CacheNode(frames_)));
    }

private:
    // Has to stay declared before data_: members are initialised in declaration order, and the
    // initialiser of data_ moves the samples away, after which their size could no longer be
    // relied on.
    PN::SampleTime frames_;
    PN::SoundDataPtr data_;
};

std::vector<float> ReadFloats(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // Rounds down, so trailing bytes that do not make a whole float are dropped. The file must
    // hold raw floats in the machine's own byte order, because they are copied without conversion.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// A sound made by sox: 16-bit samples, held as floats.
std::vector<float> SoxTone(const ScratchFolder& folder, const std::string& name, int rate, int channels,
                           const char* seconds)
{
    std::vector<std::string> args = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                     "-b", "16", folder / (name + ".wav"), "synth", seconds, "sine", "440"};
    // The second channel gets another pitch, so swapped or duplicated channels would not compare
    // equal to the original.
    if (channels == 2)
        args.insert(args.end(), {"sine", "660"});
    // Three decibels down leaves a peak of about 0.71 and an RMS of about 0.5, clear of clipping
    // and well above the 0.2 that the MP3 test demands.
    args.insert(args.end(), {"gain", "-3"});
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns a vector.
    EXPECT_EQ(MakeFixture(args), "");
    // The floats are taken from the 16-bit file and not from a second synthesis, so each is an
    // exact 16-bit value and can be compared for equality after a trip through a WAV stream.
    EXPECT_EQ(MakeFixture({"sox", folder / (name + ".wav"), "-t", "f32", folder / (name + ".f32")}), "");
    return ReadFloats(folder / (name + ".f32"));
}

// The RMS amplitude of `seconds` of a file from `start`, as sox's "stat" reports it.
double SoxRMS(const std::string& path, double start, double seconds)
{
    // The "stat" effect prints its figures on the error stream, so that stream is joined to the
    // output that is searched below.
    const ToolResult r = RunToolWith({"sox", path, "-n", "trim", std::to_string(start), std::to_string(seconds), "stat"},
                                     [] { ToolOptions o; o.errorsToOutput = true; return o; }());
    const size_t at = r.out.find("RMS     amplitude:");
    // The label is 18 characters long, counting its five spaces, so the number is read from just
    // behind it. A missing label gives -1, which fails any comparison with a positive threshold.
    return at == std::string::npos ? -1 : std::atof(r.out.c_str() + at + 18);
}

// Frames of a decoded file as sox counts them.
long long SoxFrames(const std::string& path)
{
    // The count is per channel, which makes it comparable with a vector's size divided by its
    // channels. A file that soxi cannot read gives -1.
    const ToolResult r = RunTool({"soxi", "-s", path});
    return r.exitCode == 0 ? std::stoll(r.out) : -1;
}

// One call of the level meter. Of the sample pointer just its presence is kept, so nothing refers
// to the caller's buffer once the call has returned.
struct MeterCall {
    int first, count;
    bool samples;
    PN::SampleTime position;
    int frames;
};

struct Fetched {
    // Stays 0 if curl received no status line, which matches none of the expected codes.
    int status = 0;
    std::string head;
    std::string body;
    // Looks a header up without regard to case. An absent one gives "(none)", so a test can demand
    // absence with the same comparison it uses for a value.
    std::string Header(const std::string& name) const
    {
        std::istringstream lines(head);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The colon is part of the comparison, so a name does not match a longer header that
            // merely begins with it. The status line passes through here too and matches no header
            // name.
            if (strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
                return line.substr(line.find_first_not_of(' ', name.size() + 1));
        }
        return "(none)";
    }
};

// Serves prepared nodes and a file through a test route and fetches them with curl. The part of
// the path before the first dot picks the source, and the rest is left to the serving function, so
// "/node.wav" and "/node.ogg" reach the same node.
class SoundStreams : public RemoteServerTest {
protected:
    void SetUp() override
    {
        RemoteServerTest::SetUp();
        // Skipping here also keeps the test body from running, so the tests can count on the tones
        // and on a started server.
        if (!HaveTool("curl") || !HaveTool("sox")) {
            GTEST_SKIP() << "curl or sox missing";
        }
        tone_ = SoxTone(files_, "tone", 44100, 2, "1.5");
        node_ = boost::make_shared<SamplesNode>(44100, 2, tone_);
        mono48_ = SoxTone(files_, "mono48", 48000, 1, "0.7");
        // These two fail at different moments: broken_ while its data is built, when an error
        // status can still be sent, and failing_ at frame 20000 of 66150, about 0.45 seconds in,
        // when the header has gone out.
        broken_ = boost::make_shared<SamplesNode>(44100, 2, tone_, 0);
        failing_ = boost::make_shared<SamplesNode>(44100, 2, tone_, 20000);
        std::string bytes;
        // Since 7 and 26 share no factor, the bytes run through all 26 letters before repeating.
        // Neighbours differ, so a range that is off by one byte shows in the body.
        for (int i = 0; i < 1000; ++i)
            bytes += char('A' + (i * 7) % 26);
        WriteFile(files_ / "data.bin", bytes);

        const std::string folder = files_.Path();
        // Local copies for the route to capture by value, so it holds its own references to the
        // nodes and does not read the fixture's members from the server's threads.
        const PN::SoundEffectPtr node = node_, broken = broken_, failing = failing_;
        const PN::SoundEffectPtr mono = boost::make_shared<SamplesNode>(48000, 1, mono48_);
        // This lambda does use the fixture, which is sound because TearDown stops the server
        // before the members are destroyed. The lock pairs with TakeMeterCalls, as a stream may
        // still be reporting while the test looks at the list.
        PN::LevelMeter meter = [this](int first, int count, const float* samples, PN::SampleTime position,
                                      int frames) {
            std::lock_guard<std::mutex> lock(meterMutex_);
            meterCalls_.push_back({first, count, samples != nullptr, position, frames});
        };
        port_ = StartWithRoute([=](mg_connection* connection, const mg_request_info* info) {
            const std::string uri = info->local_uri;
            // Without a dot, find gives npos and substr keeps the whole path, so plain "/node" is
            // served as well.
            const std::string stem = uri.substr(0, uri.find('.'));
            if (stem == "/node")
                PN::ServeSoundStream(node, connection, info, meter);
            else if (stem == "/node24")
                PN::ServeWAV(node, connection, info, {}, 24, false, false, true);
            else if (stem == "/mono48")
                PN::ServeSoundStream(mono, connection, info, {});
            else if (stem == "/broken")
                PN::ServeSoundStream(broken, connection, info, {});
            else if (stem == "/failing")
                PN::ServeSoundStream(failing, connection, info, {});
            else if (stem == "/file")
                PN::StreamableFile(folder + "/data.bin").ServeStreamable("application/octet-stream", connection,
                                                                         info, {});
            else if (stem == "/nofile")
                PN::StreamableFile(folder + "/missing").ServeStreamable("application/octet-stream", connection,
                                                                        info, {});
            else
                return false;
            return true;
        });
    }

    // One request with curl; the body is also left in the file `name`.
    Fetched Fetch(const std::string& path, const std::string& name, const std::string& range = {})
    {
        std::vector<std::string> args = {"curl", "-s", "--max-time", "30", "-D", files_ / (name + ".head"), "-o",
                                         files_ / name, "http://127.0.0.1:" + std::to_string(port_) + path};
        // Inserted right behind the program name, ahead of the other options.
        if (!range.empty())
            args.insert(args.begin() + 1, {"-H", "Range: " + range});
        // The exit code is dropped, so a transfer cut short is not noticed here; the test of
        // failing streams runs curl itself for that reason.
        RunTool(args);
        Fetched f;
        f.head = ReadFile(files_ / (name + ".head"));
        f.body = ReadFile(files_ / name);
        // "HTTP/1.1 " takes nine characters, so the digits of the status start at index 9. Shorter
        // heads leave the status at 0.
        if (f.head.size() > 9)
            f.status = std::atoi(f.head.c_str() + 9);
        // Checked on each fetch, whatever the status: no reply, including the errors, may open
        // itself to all origins.
        EXPECT_EQ(f.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << path;
        return f;
    }

    std::vector<MeterCall> TakeMeterCalls()
    {
        std::lock_guard<std::mutex> lock(meterMutex_);
        // Taking the list and emptying it happen under one lock, so a call arriving meanwhile
        // lands either in the returned list or in the fresh one and is not lost.
        return std::exchange(meterCalls_, {});
    }

    ScratchFolder files_;
    std::vector<float> tone_, mono48_;
    PN::SoundEffectPtr node_, broken_, failing_;
    std::mutex meterMutex_;
    std::vector<MeterCall> meterCalls_;
    int port_ = 0;
};

// The samples began as 16-bit values, so both the 16-bit and the 24-bit stream can carry them
// without loss and the decoded floats must be identical. An unknown extension and a missing one
// both get the 16-bit WAV.
TEST_F(SoundStreams, WAVDecodesToTheNodesSamples)
{
    struct Case {
        const char* path;
        const char* bits;
    } cases[] = {{"/node.wav", "16"}, {"/node24.wav", "24"}, {"/node.flac", "16"}, {"/node", "16"}};
    for (const auto& c : cases) {
        const Fetched f = Fetch(c.path, "got.wav");
        EXPECT_EQ(f.status, 200) << c.path;
        EXPECT_EQ(f.Header("Content-Type"), "audio/x-wav") << c.path;
        EXPECT_EQ(f.Header("Accept-Ranges"), "bytes") << c.path;
        // StartWithRoute sets this origin before the server starts; the reply must name it and not
        // a wildcard.
        EXPECT_EQ(f.Header("Access-Control-Allow-Origin"), "http://remote.test") << c.path;
        EXPECT_EQ(f.Header("Content-Length"), std::to_string(f.body.size())) << c.path;
        EXPECT_EQ(RunTool({"soxi", "-b", files_ / "got.wav"}).out, std::string(c.bits) + "\n") << c.path;
        ASSERT_EQ(MakeFixture({"sox", files_ / "got.wav", "-t", "f32", files_ / "got.f32"}), "") << c.path;
        // Compared inside EXPECT_TRUE so that a failure does not print both vectors of 132300
        // floats.
        EXPECT_TRUE(ReadFloats(files_ / "got.f32") == tone_) << c.path;
    }
}

TEST_F(SoundStreams, WAVRanges)
{
    const Fetched whole = Fetch("/node.wav", "whole.wav");
    // Built with the settings of a 16-bit stream, just to learn where the samples start without
    // parsing the header.
    const PN::StreamableWAV probe(node_, {}, 16, false, false, true);
    const size_t header = probe.HeaderSize(), size = whole.body.size();
    ASSERT_GT(size, header);
    const std::string total = "/" + std::to_string(size);
    // Both ends of a range are inclusive, so 101-4099 is 3999 bytes. An end past the last byte is
    // cut back to it, and a suffix longer than the stream yields the whole with status 200 and no
    // Content-Range. A start equal to the size is one past the last byte and gets 416, and a range
    // that is not a number gets 400.
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        size_t first, length; // of the body within the whole stream
    } cases[] = {
        {"bytes=" + std::to_string(header) + "-", 206,
         "bytes " + std::to_string(header) + "-" + std::to_string(size - 1) + total, header, size - header},
        {"bytes=101-4099", 206, "bytes 101-4099" + total, 101, 3999},
        {"bytes=-3", 206, "bytes " + std::to_string(size - 3) + "-" + std::to_string(size - 1) + total, size - 3, 3},
        {"bytes=1000-" + std::to_string(size + 5000), 206, "bytes 1000-" + std::to_string(size - 1) + total, 1000,
         size - 1000},
        {"bytes=-" + std::to_string(size + 10), 200, "(none)", 0, size},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), 0, 0},
        {"bytes=a-5", 400, "(none)", 0, 0},
    };
    for (const auto& c : cases) {
        const Fetched f = Fetch("/node.wav", "part", c.range);
        EXPECT_EQ(f.status, c.status) << c.range;
        EXPECT_EQ(f.Header("Content-Range"), c.contentRange) << c.range;
        // For the two refused ranges the length is 0, so this also demands an empty body.
        EXPECT_TRUE(f.body == whole.body.substr(c.first, c.length)) << c.range << ": " << f.body.size() << " bytes";
    }
    // The MP3 stream has no random access: the same range gets the whole stream.
    const Fetched mp3 = Fetch("/node.mp3", "whole.mp3");
    // The start offset is valid for the WAV stream, so the full reply shows that the range was
    // ignored and not that it was out of bounds.
    const Fetched ranged = Fetch("/node.mp3", "ranged.mp3", "bytes=" + std::to_string(header) + "-");
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.Header("Accept-Ranges"), "(none)");
    EXPECT_EQ(ranged.body.size(), mp3.body.size());
}

TEST_F(SoundStreams, MP3HasItsAnnouncedSizeAndTheWholeSound)
{
    if (!HaveTool("lame")) {
        GTEST_SKIP() << "lame missing";
    }
    // The upper-case extension checks that case does not matter. The mono tone has 33600 frames at
    // 48 kHz, which become 30870 at 44.1 kHz, the least the decoded file may hold.
    struct Case {
        const char* path;
        size_t frames;
        int rate;
    } cases[] = {{"/node.mp3", tone_.size() / 2, 44100}, {"/mono48.MP3", mono48_.size(), 48000}};
    // The loudness window starts 0.12 seconds before the nominal end and lasts 0.1; for the 0.7
    // second tone that is 0.58 to 0.68. An encoder whose last frames were not flushed would leave
    // it short or silent.
    for (const auto& c : cases) {
        const Fetched f = Fetch(c.path, "got.mp3");
        EXPECT_EQ(f.status, 200) << c.path;
        EXPECT_EQ(f.Header("Content-Type"), "audio/mpeg") << c.path;
        // The length is sent ahead of the body, so this checks the announced size against the
        // bytes that really came.
        EXPECT_EQ(f.Header("Content-Length"), std::to_string(f.body.size())) << c.path;
        ASSERT_EQ(MakeFixture({"lame", "--quiet", "--decode", files_ / "got.mp3", files_ / "decoded.wav"}), "")
            << c.path;
        // Decoded at 44.1 kHz: at least as long as the node.
        EXPECT_GE(SoxFrames(files_ / "decoded.wav"), (long long)(double(c.frames) * 44100 / c.rate)) << c.path;
        // The sound's last tenth of a second is there, not silence.
        EXPECT_GT(SoxRMS(files_ / "decoded.wav", double(c.frames) / c.rate - 0.12, 0.1), 0.2) << c.path;
    }
}

TEST_F(SoundStreams, OggIsChunkedAndEndsWithTheSound)
{
    if (!HaveTool("ogginfo") || !HaveTool("oggdec")) {
        GTEST_SKIP() << "vorbis-tools missing";
    }
    // Each stream draws its own serial number, however soon after the last.
    std::set<std::string> serials;
    for (const char* path : {"/node.ogg", "/node.OGA"}) {
        const Fetched f = Fetch(path, "got.ogg");
        EXPECT_EQ(f.status, 200) << path;
        EXPECT_EQ(f.Header("Content-Type"), "audio/ogg") << path;
        // The reply is sent in chunks with no length announced, so the end of the sound has to be
        // marked by the stream itself, which the ogginfo report confirms below.
        EXPECT_EQ(f.Header("Transfer-Encoding"), "chunked") << path;
        EXPECT_EQ(f.Header("Content-Length"), "(none)") << path;
        const ToolResult info = RunToolWith({"ogginfo", files_ / "got.ogg"}, OutputTo(files_ / "ogginfo.txt"));
        const std::string report = ReadFile(files_ / "ogginfo.txt");
        EXPECT_EQ(info.exitCode, 0) << report;
        EXPECT_NE(report.find("Logical stream 1 ended"), std::string::npos) << report;
        EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
        const size_t serial = report.find("serial: ");
        ASSERT_NE(serial, std::string::npos) << report;
        // Keeps the text from "serial: " up to the closing bracket; the set then has two entries
        // only if the two streams differ.
        serials.insert(report.substr(serial, report.find(')', serial) - serial));
        ASSERT_EQ(RunToolQuietly({"oggdec", "-Q", "-o", files_ / "decoded.wav", files_ / "got.ogg"}).exitCode, 0);
        // An exact count, where the MP3 test accepts a longer result: Vorbis can mark the true end
        // of the sound, so all 66150 frames and no padding must come back.
        EXPECT_EQ(SoxFrames(files_ / "decoded.wav"), (long long)(tone_.size() / 2)) << path;
    }
    EXPECT_EQ(serials.size(), 2u);
}

TEST_F(SoundStreams, TheLevelMeterSeesEveryBlockThenTheFinalCall)
{
    const PN::SampleTime frames = PN::SampleTime(tone_.size() / 2);
    struct Case {
        const char* path;
        int channelsPerCall; // 1: one channel at a time
    } cases[] = {{"/node.wav", 2}, {"/node.mp3", 2}, {"/node.ogg", 1}};
    for (const auto& c : cases) {
        // Starts each case with an empty list. The wait for the final call below ensures that the
        // previous stream has nothing more to add.
        TakeMeterCalls();
        Fetch(c.path, "got");
        // The client may have all the bytes before the server's last call.
        WaitFor([&] {
            std::lock_guard<std::mutex> lock(meterMutex_);
            // A count of 0 marks the final call, so the list is complete once such a call is the
            // last entry.
            return !meterCalls_.empty() && meterCalls_.back().count == 0;
        });
        const auto calls = TakeMeterCalls();
        ASSERT_FALSE(calls.empty()) << c.path;
        const MeterCall last = calls.back();
        EXPECT_TRUE(last.first == 0 && last.count == 0 && !last.samples && last.position == 0 && last.frames == 0)
            << c.path;
        // Each channel's blocks follow one another from frame 0 to the end.
        std::vector<PN::SampleTime> next(2, 0);
        // Leaves out the final call, which was checked above. A two-channel call has first at 0
        // and advances next[0] alone, while the Ogg stream reports channels 0 and 1 separately and
        // advances both.
        for (size_t i = 0; i + 1 < calls.size(); ++i) {
            const MeterCall& m = calls[i];
            ASSERT_EQ(m.count, c.channelsPerCall) << c.path << " call " << i;
            // Blocks may have any length, but each must start where the previous one of its
            // channel ended; a gap, a repeat or a swap fails here.
            ASSERT_EQ(m.position, next[size_t(m.first)]) << c.path << " call " << i;
            next[size_t(m.first)] += m.frames;
        }
        EXPECT_EQ(next[0], frames) << c.path;
        if (c.channelsPerCall == 1) {
            EXPECT_EQ(next[1], frames) << c.path;
        }
    }
}

TEST_F(SoundStreams, FilesAndFailures)
{
    const std::string bytes = ReadFile(files_ / "data.bin");
    // The file has 1000 bytes, so 900-2000 is cut to its last 100 and a start of 1000 is already
    // past the end. A missing file and a node that cannot be built both fail before a header is
    // sent, so they can still answer 500.
    struct Case {
        const char* path;
        const char* range;
        int status;
        std::string body;
    } cases[] = {
        {"/file", "", 200, bytes},
        {"/file", "bytes=900-2000", 206, bytes.substr(900)},
        {"/file", "bytes=-2000", 200, bytes},
        {"/file", "bytes=1000-", 416, ""},
        {"/file", "bytes=a-5", 400, ""},
        {"/nofile", "", 500, ""},
        {"/broken.wav", "", 500, ""},
        {"/broken.mp3", "", 500, ""},
        {"/broken.ogg", "", 500, ""},
    };
    for (const auto& c : cases) {
        const Fetched f = Fetch(c.path, "got", c.range);
        EXPECT_EQ(f.status, c.status) << c.path << " " << c.range;
        EXPECT_TRUE(f.body == c.body) << c.path << " " << c.range << ": " << f.body.size() << " bytes";
    }
    // A read failing after the header ends the transfer short; the server goes on.
    for (const char* path : {"/failing.wav", "/failing.mp3", "/failing.ogg"}) {
        // Run directly because the exit code is what counts: the status was sent before the read
        // failed, so the client can tell only from a body shorter than its Content-Length or from
        // chunks that do not end properly.
        const ToolResult r = RunToolQuietly({"curl", "-s", "--max-time", "30", "-o", files_ / "short",
                                             "http://127.0.0.1:" + std::to_string(port_) + path});
        EXPECT_NE(r.exitCode, 0) << path;
    }
    EXPECT_TRUE(Fetch("/file", "again").body == bytes);
}

TEST(StreamableWAV, SizesAndPadByte)
{
    // The data size is channels times frames times bytes per sample, with 20 bits stored in 3
    // bytes: 2 * 5 * 3 = 30. RIFF chunks are aligned to even sizes, so 3 frames of 24-bit mono, 9
    // bytes, are followed by one pad byte.
    struct Case {
        int channels, frames, bits;
        int dataBytes, pad;
    } cases[] = {{2, 10, 16, 40, 0}, {1, 3, 16, 6, 0}, {1, 3, 8, 3, 1}, {1, 3, 24, 9, 1}, {2, 5, 20, 30, 0}};
    for (const auto& c : cases) {
        auto node = boost::make_shared<SamplesNode>(8000, c.channels, std::vector<float>(size_t(c.channels * c.frames), 0.5f));
        PN::StreamableWAV stream(node, {}, c.bits, false, false, true);
        const std::string name = std::to_string(c.channels) + "ch " + std::to_string(c.frames) + " frames " +
                                 std::to_string(c.bits) + " bits";
        EXPECT_EQ(stream.Size(), int64_t(stream.HeaderSize()) + c.dataBytes + c.pad) << name;
        // Filled with a value other than zero, so a pad byte that was counted but not written is
        // noticed.
        std::string all(size_t(stream.Size()), '\x7f');
        // Asks for ten bytes more than the stream has and than the buffer holds; the call must
        // stop at the stream's end.
        EXPECT_EQ(stream.GetBytes(all.data(), 0, all.size() + 10), stream.Size()) << name;
        if (c.pad) {
            EXPECT_EQ(all.back(), '\0') << name;
        }
        // Any offset inside gives the same bytes as cutting the whole.
        for (size_t at : {size_t(0), stream.HeaderSize() - 1, stream.HeaderSize() + 1, all.size() - 1}) {
            std::string part(all.size() - at, '\0');
            EXPECT_EQ(stream.GetBytes(part.data(), at, part.size()), int64_t(part.size())) << name << " at " << at;
            EXPECT_TRUE(part == all.substr(at)) << name << " at " << at;
        }
    }
}

// Integer samples are little-endian and clipped: 1.0 would be 32768 in 16 bits, one too many, so
// it becomes 0x7fff, as 2.0 does, while -1.0 fits as 0x8000. 8-bit WAV samples are unsigned, which
// puts silence at 0x80. As a float, 0.5 is 0x3f000000 and is stored unchanged.
TEST(StreamableWAV, SampleConversion)
{
    struct Case {
        float in;
        int bytes;
        bool isFloat;
        std::vector<uint8_t> out;
    } cases[] = {
        {1.0f, 2, false, {0xff, 0x7f}},
        {-1.0f, 2, false, {0x00, 0x80}},
        {2.0f, 2, false, {0xff, 0x7f}},
        {1.0f, 3, false, {0xff, 0xff, 0x7f}},
        {-1.0f, 3, false, {0x00, 0x00, 0x80}},
        {1.0f, 1, false, {0xff}},
        {-1.0f, 1, false, {0x00}},
        {0.0f, 1, false, {0x80}},
        {1.0f, 4, false, {0xff, 0xff, 0xff, 0x7f}},
        {-1.0f, 4, false, {0x00, 0x00, 0x00, 0x80}},
        {0.5f, 4, true, {0x00, 0x00, 0x00, 0x3f}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(size_t(c.bytes));
        PN::StreamableWAV::ConvertSamples(&c.in, out.data(), 1, c.bytes, c.isFloat);
        EXPECT_EQ(out, c.out) << c.in << " in " << c.bytes << " bytes" << (c.isFloat ? " (float)" : "");
    }
    // A depth of 12 bits and a 16-bit float are refused by the constructor, before anything could
    // be streamed.
    auto node = boost::make_shared<SamplesNode>(8000, 1, std::vector<float>(4, 0.0f));
    for (auto [bits, isFloat] : {std::pair{12, false}, std::pair{16, true}})
        EXPECT_THROW(PN::StreamableWAV(node, {}, bits, isFloat, false, true), std::invalid_argument) << bits;
}

TEST(LevelMeterDataSource, PassesBlocksAndStop)
{
    // Counts the stops that reach the wrapped source, to show that the meter source passes them
    // on.
    struct StopCounting : PN::SoundDataSource {
        using SoundDataSource::SoundDataSource;
        void Stop() override { ++stops; }
        int stops = 0;
    };
    // Twenty floats in two channels are 10 frames, so two requests for 8 return 8 and then 2. The
    // meter must be told the 2 frames delivered, not the 8 asked for.
    auto data = std::make_shared<SamplesData>(8000, 2, std::vector<float>(20, 0.25f), -1);
    auto inner = std::make_shared<StopCounting>(data, false, 0);
    std::vector<std::pair<PN::SampleTime, int>> seen;
    PN::LevelMeterDataSource source(inner, [&](int first, int count, const float*, PN::SampleTime at, int frames) {
        EXPECT_EQ(first, 0);
        EXPECT_EQ(count, 2);
        seen.emplace_back(at, frames);
    });
    float buffer[16];
    EXPECT_EQ(source.GetSamples(buffer, 8), 8);
    EXPECT_EQ(source.GetSamples(buffer, 8), 2);
    EXPECT_EQ(seen, (std::vector<std::pair<PN::SampleTime, int>>{{0, 8}, {8, 2}}));
    source.Stop();
    EXPECT_EQ(inner->stops, 1);

    // The meter is called without a check for emptiness, so a source made with an empty one throws
    // at the first read that delivers samples.
    PN::LevelMeterDataSource empty(std::make_shared<PN::SoundDataSource>(data, false, 0), {});
    EXPECT_THROW(empty.GetSamples(buffer, 4), boost::bad_function_call);
}

} // namespace
