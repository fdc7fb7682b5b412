/*
 * Checks the file that holds rendered samples, from the conversion of single values up to full
 * disks, descriptors and threads. Samples go in through a destination that appends frames, land in
 * the file as bare interleaved values, and come out through data objects that read at any
 * position; sox serves as an outside reader. A file may lose its descriptor while idle and gets it
 * back on the next read, under a budget shared by the open cache files. Tests that look at the log
 * install a sink that fills gLog, and remove it at their end.
 */
#include "SoundFile/SampleConversion.h"
#include "SoundFile/SoundCacheFile.h"
#include "Utils/CacheFolder.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

#include "SoundFile/support/SampleTestSupport.h"
#include "Support/FullFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace PN;
using namespace PN::SampleTest;

namespace {

// Guards gLog, which the sink fills on whatever thread logs and the tests read.
std::mutex gLogLock;
std::vector<std::string> gLog;

void CaptureLog()
{
    {
        // std::mutex is not recursive, so this lock is released before the sink, which takes it
        // too, is installed.
        std::lock_guard<std::mutex> guard(gLogLock);
        gLog.clear();
    }
    SetLogSink([](PN::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> g(gLogLock);
        gLog.push_back(line);
    });
}

int LogLinesContaining(const std::string& text)
{
    std::lock_guard<std::mutex> guard(gLogLock);
    int n = 0;
    // Adds one for each matching line, however often the text occurs in it.
    for (const auto& line : gLog)
        n += line.find(text) != std::string::npos;
    return n;
}

// The indices of `files` whose file this process holds open.
std::set<int> OpenFiles(const std::vector<SoundCacheFile>& files)
{
    std::set<std::string> open;
    // On Linux each entry here is a link from a descriptor number to what it has open. Matching
    // those paths against FileName gives an answer that does not rest on the class's own
    // descriptor count.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a link that cannot be read gives an empty path instead of an
        // exception.
        std::error_code error;
        open.insert(std::filesystem::read_symlink(entry.path(), error).string());
    }
    std::set<int> indices;
    for (size_t i = 0; i < files.size(); ++i)
        if (open.count(files[i].FileName()))
            indices.insert(static_cast<int>(i));
    return indices;
}

// Half-open: Span(8, 40) holds 8 to 39, which is 32 indices.
std::set<int> Span(int from, int to)
{
    std::set<int> s;
    for (int i = from; i < to; ++i)
        s.insert(i);
    return s;
}

size_t CacheFilesIn(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// Cache files of each test go to a folder of their own.
class CacheFileTest : public ::testing::Test {
protected:
    // Runs before each test body. The folder is a member of the fixture, so it outlives the files
    // made in the body.
    void SetUp() override { PN::SetCacheFolder(cache_.Path()); }
    PNTest::ScratchFolder cache_;
};

void WriteAll(SoundDestination& destination, const std::vector<float>& samples, PN::SampleTime block)
{
    const int channels = destination.ChannelCount();
    const PN::SampleTime frames = static_cast<PN::SampleTime>(samples.size()) / channels;
    // Samples are interleaved, so frame f begins at f * channels. The last block may be short: 300
    // frames in blocks of 128 go as 128, 128 and 44.
    for (PN::SampleTime f = 0; f < frames; f += block) {
        const PN::SampleTime n = std::min(block, frames - f);
        ASSERT_EQ(destination.AcceptSamples(samples.data() + f * channels, n), n);
    }
}

} // namespace

TEST(CacheSampleConversion, Int16ClipsTruncatesAndReadsBack)
{
    struct Case {
        float in;
        int16_t stored;
        float back;
    } cases[] = {
        {1.0f, 32767, 0.999969482421875f}, {1.5f, 32767, 0.999969482421875f}, {0.99999f, 32767, 0.999969482421875f},
        {0.5f, 16384, 0.5f},               {-0.5f, -16384, -0.5f},             {-1.0f, -32768, -1.0f},
        {-2.0f, -32768, -1.0f},            {0.00003f, 0, 0.0f},                {-0.00003f, 0, 0.0f},
        {0.0000610f, 1, 1.0f / 32768},     {-0.0000610f, -1, -1.0f / 32768},   {NAN, 0, 0.0f},
        {INFINITY, 32767, 0.999969482421875f}, {-INFINITY, -32768, -1.0f},
    };
    std::vector<float> in;
    // The stored value is the sample times 32768, cut towards zero and limited to -32768 to 32767.
    // So 0.000061, which scales to about 1.999, is stored as 1, while 1.0 would need 32768 and
    // comes back as 32767 / 32768. -1.0 fits exactly, NaN becomes 0 and the infinities go to the
    // limits.
    for (const auto& c : cases) {
        EXPECT_EQ(Int16FromFloat(c.in), c.stored) << c.in;
        EXPECT_EQ(FloatFromInt16(c.stored), c.back) << c.in;
        in.push_back(c.in);
    }
    // The block conversions agree with the single ones.
    std::vector<int16_t> stored(in.size());
    std::vector<float> back(in.size());
    ConvertFloatToInt16(in.data(), stored.data(), in.size());
    ConvertInt16ToFloat(stored.data(), back.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(stored[i], cases[i].stored) << cases[i].in;
        EXPECT_EQ(back[i], cases[i].back) << cases[i].in;
    }
    // And over every int16 value and a spread of floats, in runs long enough for the SIMD paths.
    std::vector<float> spread;
    std::vector<int16_t> all;
    // The counter is an int because an int16_t could not pass 32767 to end the loop.
    for (int v = -32768; v <= 32767; ++v) {
        all.push_back(static_cast<int16_t>(v));
        // Dividing by 30000 rather than 32768 spreads the values from about -1.09 to 1.09, so both
        // limits are reached, and many of the scaled values have a fraction to cut.
        spread.push_back(static_cast<float>(v) / 30000.0f);
    }
    std::vector<int16_t> spreadStored(spread.size());
    ConvertFloatToInt16(spread.data(), spreadStored.data(), spread.size());
    for (size_t i = 0; i < spread.size(); ++i)
        ASSERT_EQ(spreadStored[i], Int16FromFloat(spread[i])) << spread[i];
    std::vector<float> allBack(all.size());
    ConvertInt16ToFloat(all.data(), allBack.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(allBack[i], FloatFromInt16(all[i])) << all[i];
}

// Files written here are read by sox as headerless little-endian frames; sox
// hands each channel back as floats, which must be what was written.
TEST_F(CacheFileTest, SoxReadsWhatWasWritten)
{
    PNTest::ScratchFolder work;
    const std::string signal = work.File("signal.raw");
    // MakeFixture returns an empty string on success. -D turns off dither, so sox adds no noise of
    // its own to the samples.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D",   "-n",        "-t",   "raw",   "-e",   "floating-point", "-b",  "32",
                                   "-L",  "-c",   "2",         "-r",   "48000", signal, "synth",          "0.5", "sine",
                                   "440", "sine", "1000-5000", "gain", "-3"}),
              "");
    std::vector<float> samples = ReadFloatFile(signal);
    // Half a second at 48000 Hz is 24000 frames of two samples.
    ASSERT_EQ(samples.size(), 48000u);
    // Full scale, and the smallest step a float sample keeps through sox.
    samples.insert(samples.end(), {1.0f, -1.0f, 0.5f, -0.25f, 0.0f, 0.0f, 1.0f / 16777216, -1.0f / 16777216});

    struct Case {
        CacheFormat format;
        std::vector<std::string> soxInput;
    } cases[] = {
        {CacheFormat::Float, {"-t", "raw", "-e", "floating-point", "-b", "32", "-c", "2", "-r", "48000", "-L"}},
        {CacheFormat::Int16, {"-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", "48000", "-L"}},
    };
    for (const auto& c : cases) {
        const std::string label = CacheFormatName(c.format);
        SoundCacheFile file(48000, 2, c.format);
        // With the added samples there are 24004 frames, so writing in blocks of 1001 ends with a
        // short block of 981.
        WriteAll(*file.MakeDestination(), samples, 1001);
        const PN::SampleTime frames = static_cast<PN::SampleTime>(samples.size() / 2);
        EXPECT_EQ(file.FrameCount(), frames) << label;
        // The size leaves no room for a header: 24004 frames of two floats are 192032 bytes, and
        // half that as int16.
        EXPECT_EQ(PN::FileSize(file.FileName()), frames * 2 * BytesPerSample(c.format)) << label;

        for (int channel = 0; channel < 2; ++channel) {
            const std::string out = work.File("channel.raw");
            std::vector<std::string> args = {"sox", "-D"};
            args.insert(args.end(), c.soxInput.begin(), c.soxInput.end());
            // remix picks one channel of the input, and sox numbers channels from 1.
            args.insert(args.end(), {file.FileName(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", out,
                                     "remix", std::to_string(channel + 1)});
            ASSERT_EQ(PNTest::RunTool(args).exitCode, 0) << label;
            const auto theirs = ReadFloatFile(out);
            ASSERT_EQ(static_cast<PN::SampleTime>(theirs.size()), frames) << label;
            for (PN::SampleTime f = 0; f < frames; ++f) {
                const float written = samples[static_cast<size_t>(f * 2 + channel)];
                // For int16 the expected value goes through the single-value conversions, which
                // have a test of their own above.
                const float expected =
                    c.format == CacheFormat::Float ? written : FloatFromInt16(Int16FromFloat(written));
                // Compares the bits, so a zero with the wrong sign would fail too.
                ASSERT_EQ(std::memcmp(&theirs[static_cast<size_t>(f)], &expected, 4), 0)
                    << label << " frame " << f << " channel " << channel << ": " << theirs[static_cast<size_t>(f)]
                    << " vs " << expected;
            }
        }

        // And this program reads the same frames back, from any position.
        auto data = file.MakeSoundData();
        std::vector<float> back(200 * 2);
        // Starts 100 frames before the end and asks for 200, so only 100 come back. The loop below
        // covers their 200 samples.
        ASSERT_EQ(data->GetSamples(back.data(), frames - 100, 200), 100) << label;
        for (size_t i = 0; i < 200; ++i) {
            const float written = samples[static_cast<size_t>((frames - 100) * 2) + i];
            EXPECT_EQ(back[i], c.format == CacheFormat::Float ? written : FloatFromInt16(Int16FromFloat(written)))
                << label << " " << i;
        }
    }
}

TEST_F(CacheFileTest, FramesLieAtFixedOffsets)
{
    SoundCacheFile file(48000, 2, CacheFormat::Float);
    const std::vector<float> frames = {0, 0.1f, 1, 1.1f, 2, 2.1f, 3, 3.1f};
    WriteAll(*file.MakeDestination(), frames, 4);
    const auto bytes = ReadFileBytes(file.FileName());
    ASSERT_EQ(bytes.size(), 32u);
    // Two floats make 8 bytes a frame, so frame 3 begins at byte 24 and its channel 1 lies at 28.
    // The offset of a frame follows from its number alone, whatever the block sizes it was written
    // in.
    float atByte28;
    std::memcpy(&atByte28, bytes.data() + 28, 4); // frame 3, channel 1
    EXPECT_EQ(atByte28, 3.1f);
}

TEST_F(CacheFileTest, FrameCountFollowsWritesUnlessGiven)
{
    SoundCacheFile growing(44100, 2, CacheFormat::Int16);
    // Counts given here fix the length at the longest channel, 700. It does not shrink when fewer
    // frames are written; WrittenFrameCount reports those.
    SoundCacheFile fixed(44100, 2, {500, 700}, CacheFormat::Int16);
    EXPECT_EQ(growing.FrameCount(), 0);
    EXPECT_EQ(fixed.FrameCount(), 700);
    const std::vector<float> samples(2 * 300, 0.25f);
    WriteAll(*growing.MakeDestination(), samples, 128);
    WriteAll(*fixed.MakeDestination(), samples, 128);
    EXPECT_EQ(growing.FrameCount(), 300);
    EXPECT_EQ(growing.WrittenFrameCount(), 300);
    EXPECT_EQ(fixed.FrameCount(), 700);
    EXPECT_EQ(fixed.WrittenFrameCount(), 300);
    EXPECT_EQ(growing.MakeSoundData()->MaxFrameCount(), 300);
    EXPECT_EQ(fixed.MakeSoundData()->MaxFrameCount(), 700);
    // A length passed here takes the place of the file's own.
    EXPECT_EQ(fixed.MakeSoundData(10)->MaxFrameCount(), 10);
}

// A read past what the file holds says so in its count instead of passing
// silence off as sound.
TEST_F(CacheFileTest, ShortReadIsReported)
{
    CaptureLog();
    SoundCacheFile file(48000, 1, CacheFormat::Float);
    WriteAll(*file.MakeDestination(), std::vector<float>(600, 0.5f), 600);
    // The data object is told 1000 frames while the file holds 600, which sets up the short reads.
    auto data = file.MakeSoundData(1000);
    // The counter may already have moved on this thread, so only its change is checked.
    const int64_t before = IncompleteCacheReadCount();
    std::vector<float> out(1000, -1.0f);
    EXPECT_EQ(data->GetSamples(out.data(), 0, 1000), 600);
    EXPECT_EQ(out[599], 0.5f);
    // The missing frames are cleared to 0 although they are not counted, so the -1 put there is
    // gone.
    EXPECT_EQ(out[600], 0.0f);
    EXPECT_EQ(out[999], 0.0f);
    EXPECT_EQ(data->GetSamples(out.data(), 900, 100), 0);
    EXPECT_EQ(data->GetSamples(out.data(), 0, 600), 600);
    // The read of 1000 at 0 and the one at 900 are the two incomplete ones; the full read of 600
    // adds nothing.
    EXPECT_EQ(IncompleteCacheReadCount(), before + 2);
    EXPECT_EQ(LogLinesContaining("SoundCacheFile read incomplete at position 0: requested 1000 frames, got 600 frames"),
              1);
    EXPECT_EQ(LogLinesContaining("read incomplete"), 1); // once per data object
    int64_t otherThread = -1;
    // The counter belongs to a thread: a new one sees 0 whatever happened on this one. The join
    // comes before the value is read.
    std::thread([&] { otherThread = IncompleteCacheReadCount(); }).join();
    EXPECT_EQ(otherThread, 0);
    SetLogSink({});
}

TEST_F(CacheFileTest, FullDiskRaisesTheAllocationError)
{
    // A file whose every write fails for want of space.
    PNTest::ScratchFolder work;
    const std::string full = work.File("full");
    // On Linux /dev/full can be opened but fails each write for lack of space, so the file object
    // can be made and the failure comes with the first write.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    SoundCacheFile file(full, 48000, 2, CacheFormat::Float);
    auto destination = file.MakeDestination();
    const std::vector<float> samples(2 * 64, 0.5f);
    // The block is written out rather than using EXPECT_THROW because the message is checked as
    // well as the type.
    try {
        destination->AcceptSamples(samples.data(), 64);
        ADD_FAILURE() << "a write to a full disk succeeded";
    } catch (const CacheFileAllocationError& e) {
        EXPECT_STREQ(e.what(), "The cache file could not be allocated. There may not be enough free space on your "
                               "hard disk to apply this effect.");
    }
}

// A cache folder on a disk of 4 MB: a file whose frames would not fit beside
// what the disk keeps free is refused before it takes any room, and a file
// that grows stops with the same error while the disk still has its reserve.
TEST_F(CacheFileTest, CachingStopsBeforeTheDiskIsFull)
{
    PNTest::FullFolder disk("size=4m");
    if (disk.Path().empty()) {
        GTEST_SKIP() << "no small file system: " << disk.Why();
    }
    // Replaces the folder the fixture has set, so the files below land on the small disk.
    PN::SetCacheFolder(disk.Path());
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. A failed call gives
    // -1, which the check for a minimum below rejects.
    auto freeBytes = [&] {
        struct statvfs room;
        return statvfs(disk.Path().c_str(), &room) == 0 ? int64_t(room.f_bavail) * int64_t(room.f_frsize) : -1;
    };
    struct Case {
        const char* name;
        bool sized; // made with its frame count
    } const cases[] = {{"a file of known length", true}, {"a growing file", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PN::SampleTime frames = 48000 * 30; // 11.5 MB of floats
        bool refused = false;
        // Construction and writing both lie inside the try block, since a file of known length may
        // be refused before a block is written.
        try {
            SoundCacheFile file = c.sized ? SoundCacheFile(48000, 2, {frames}, CacheFormat::Float)
                                          : SoundCacheFile(48000, 2, CacheFormat::Float);
            auto destination = file.MakeDestination();
            const std::vector<float> block(2 * 4800, 0.25f);
            // The whole signal is 300 blocks of 38400 bytes. A disk of 4 MB holds 109 of them at
            // best, so the growing file has to fail on the way.
            for (PN::SampleTime at = 0; at < frames; at += 4800)
                destination->AcceptSamples(block.data(), 4800);
        } catch (const CacheFileAllocationError&) {
            refused = true;
            if (c.sized) {
                EXPECT_EQ(PNTest::FolderEntries(disk.Path()), std::vector<std::string>{});
            } else {
                // The shifts work out at a sixteenth of 4 MB, 262144 bytes.
                EXPECT_GE(freeBytes(), int64_t(4) << 20 >> 4) << "the reserve was eaten into";
            }
        }
        EXPECT_TRUE(refused);
    }
}

TEST_F(CacheFileTest, NoMoreThan32IdleDescriptorsStayOpen)
{
    // Descriptors held by the rest of the process are subtracted, so the checks see only those
    // opened from here on.
    const int baseline = CountOpenDescriptors();
    std::vector<SoundCacheFile> files;
    std::vector<SoundDataPtr> data;
    for (int i = 0; i < 40; ++i) {
        files.emplace_back(48000, 1, CacheFormat::Float);
        WriteAll(*files.back().MakeDestination(), std::vector<float>(16, static_cast<float>(i)), 16);
        data.push_back(files.back().MakeSoundData());
        EXPECT_LE(CountOpenDescriptors() - baseline, SoundCacheFile::kDescriptorBudget) << "after file " << i;
    }
    // Two counts have to agree: the one the class keeps and the one measured over the process.
    EXPECT_EQ(SoundCacheFile::OpenDescriptorCount(), 32);
    EXPECT_EQ(CountOpenDescriptors() - baseline, 32);
    EXPECT_EQ(OpenFiles(files), Span(8, 40)); // the oldest were closed

    // Reading a closed file reopens it and closes the idle file used longest ago.
    float out[16];
    // File 0 was closed, so the read has to open it. That would make 33, and the one to go is file
    // 8, whose last use is the oldest among the open ones; 9 to 39 and 0 remain.
    ASSERT_EQ(data[0]->GetSamples(out, 0, 16), 16);
    EXPECT_EQ(out[15], 0.0f);
    std::set<int> expected = Span(9, 40);
    expected.insert(0);
    EXPECT_EQ(OpenFiles(files), expected);

    // Every file still reads, each reopening as needed, and the budget holds.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(data[static_cast<size_t>(i)]->GetSamples(out, 0, 16), 16);
        EXPECT_EQ(out[15], static_cast<float>(i));
        EXPECT_LE(CountOpenDescriptors() - baseline, 32) << "after reading file " << i;
    }
    // Going through the files in order leaves the 32 used last, 8 to 39, open once more.
    EXPECT_EQ(OpenFiles(files), Span(8, 40));
    // Handles and data objects are both dropped before the descriptor count has to be back at the
    // baseline and the folder empty.
    files.clear();
    data.clear();
    EXPECT_EQ(CountOpenDescriptors(), baseline);
    EXPECT_EQ(CacheFilesIn(cache_.Path()), 0u);
}

TEST_F(CacheFileTest, BudgetSparesFilesInUse)
{
    std::vector<SoundCacheFile> files;
    files.emplace_back(48000, 1, CacheFormat::Float);
    SoundCacheFile& oldest = files.front();
    // The lock keeps the first file's descriptor in use while 40 more files are made, enough to
    // pass the budget of 32 and force others closed.
    SoundCacheFile::FDLock inUse(oldest);
    for (int i = 0; i < 40; ++i)
        files.emplace_back(48000, 1, CacheFormat::Float);
    // The oldest file is the least recently used, but its descriptor is busy.
    struct stat st;
    // fstat fails on a closed descriptor, so a result of 0 shows that this one was left open.
    EXPECT_EQ(fstat(inUse.FD(), &st), 0);
    EXPECT_EQ(SoundCacheFile::OpenDescriptorCount(), 32);
}

TEST_F(CacheFileTest, WhoDeletesTheFile)
{
    CaptureLog();
    struct Case {
        const char* name;
        std::function<void(SoundCacheFile&)> before;
        bool kept;
        int unlinkingLines, notUnlinkingLines;
    } cases[] = {
        {"default", [](SoundCacheFile&) {}, false, 1, 0},
        {"kept", [](SoundCacheFile& f) { f.SetUnlinkOnDestroy(false); }, true, 0, 1},
        {"open without a name", [](SoundCacheFile& f) { f.KeepOpenWithoutName(); }, true, 0, 0},
    };
    for (const auto& c : cases) {
        std::string name;
        {
            SoundCacheFile file(48000, 1, CacheFormat::Float);
            WriteAll(*file.MakeDestination(), std::vector<float>(10, 0.5f), 10);
            // The name is taken before the case's step runs, because KeepOpenWithoutName empties
            // FileName.
            name = file.FileName();
            c.before(file);
            // The length is given outright: after KeepOpenWithoutName FrameCount is 0, yet the
            // samples can still be read.
            auto data = file.MakeSoundData(10);
            float out[10];
            EXPECT_EQ(data->GetSamples(out, 0, 10), 10) << c.name;
            if (std::string(c.name) == "open without a name") {
                EXPECT_EQ(file.FileName(), "") << c.name;
                EXPECT_EQ(file.FrameCount(), 0) << c.name;
            }
        }
        // The handle and the data object are gone here, so the file's fate is settled. In the
        // third case the file stays on disk and neither log line is written.
        EXPECT_EQ(access(name.c_str(), F_OK) == 0, c.kept) << c.name;
        EXPECT_EQ(LogLinesContaining("SoundCacheFile, unlinking " + name), c.unlinkingLines) << c.name;
        EXPECT_EQ(LogLinesContaining("SoundCacheFile, not unlinking " + name), c.notUnlinkingLines) << c.name;
        // Removes the files that were kept; for one already deleted the call fails and the result
        // is ignored.
        unlink(name.c_str());
    }
    SetLogSink({});
}

TEST_F(CacheFileTest, ReadersFollowTheWriter)
{
    // One writer and one reader side by side, as while a node renders and plays.
    SoundCacheFile file(48000, 2, CacheFormat::Float);
    constexpr PN::SampleTime kFrames = 200000, kBlock = 1000;
    // The number of frames the reader may ask for. It is raised only after AcceptSamples has
    // returned, so no read reaches frames that are still being written.
    std::atomic<PN::SampleTime> written{0};
    std::thread writer([&] {
        auto destination = file.MakeDestination();
        std::vector<float> block(static_cast<size_t>(kBlock * 2));
        for (PN::SampleTime f = 0; f < kFrames; f += kBlock) {
            // Both channels carry the frame number. Whole numbers up to 200000 are exact in a
            // float, so the reader can compare them for equality.
            for (PN::SampleTime i = 0; i < kBlock; ++i)
                block[static_cast<size_t>(i * 2)] = block[static_cast<size_t>(i * 2 + 1)] = static_cast<float>(f + i);
            destination->AcceptSamples(block.data(), kBlock);
            written = f + kBlock;
        }
    });
    // The full length is given here because the file's own count is still growing.
    auto data = file.MakeSoundData(kFrames);
    std::vector<float> out(static_cast<size_t>(kBlock * 2));
    PN::SampleTime readTo = 0;
    while (readTo < kFrames) {
        // Loaded once, so the test for new frames and the size of the read use the same value.
        const PN::SampleTime available = written;
        if (available <= readTo) {
            std::this_thread::yield();
            continue;
        }
        // Both counts move in whole blocks of 1000, so n is 1000 each time, even when the writer
        // is several blocks ahead.
        const PN::SampleTime n = std::min(kBlock, available - readTo);
        ASSERT_EQ(data->GetSamples(out.data(), readTo, n), n);
        for (PN::SampleTime i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i * 2 + 1)], static_cast<float>(readTo + i));
        readTo += n;
    }
    // The thread refers to the file and the counter, so it has to end before they do.
    writer.join();
}
