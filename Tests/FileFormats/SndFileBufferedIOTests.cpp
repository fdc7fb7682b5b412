// libsndfile reading and writing through our buffer, at buffer sizes from one
// byte to more than the file: it reads what sox reads from a file sox made,
// and writes the bytes libsndfile writes through its own file access.

#include "FileFormats/SndFileBufferedIO.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using PN::SndFileBufferedIO;

namespace {

const size_t kBufferSizes[] = {1, 1000, 65536, 1 << 20};
constexpr int kChannels = 2;
constexpr sf_count_t kChunkFrames = 777; // straddles every buffer boundary sooner or later

// The samples of `wav` as sox reads them: little-endian 32-bit floats.
std::vector<float> SoxSamples(const std::string& wav, const std::string& raw)
{
    EXPECT_EQ(PNTest::MakeFixture({"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw}), "");
    const std::string bytes = PNTest::ReadFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

TEST(SndFileBufferedIO, ReadsAndWritesWhatSoxReads)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "needs sox";
    }
    PNTest::ScratchFolder folder;
    const std::string in = folder.File("in.wav");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "24", in, "synth", "1.3", "sine",
                                   "300-3000", "pinknoise", "gain", "-6"}),
              "");
    const std::vector<float> expected = SoxSamples(in, folder.File("in.raw"));
    const sf_count_t frames = static_cast<sf_count_t>(expected.size() / kChannels);
    ASSERT_GT(frames, 50000);
    // The file libsndfile writes through its own file access, for the bytes.
    SF_INFO writing{};
    writing.samplerate = 44100;
    writing.channels = kChannels;
    writing.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const std::string reference = folder.File("reference.wav");
    {
        SF_INFO info = writing;
        SNDFILE* file = sf_open(reference.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_float(file, expected.data(), frames), frames);
        ASSERT_EQ(sf_close(file), 0);
    }
    for (const size_t size : kBufferSizes) {
        SCOPED_TRACE("a buffer of " + std::to_string(size) + " bytes");
        {
            SndFileBufferedIO io(in.c_str(), size);
            ASSERT_TRUE(io.Valid());
            SF_INFO info{};
            SNDFILE* file = io.Open(SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, frames);
            std::vector<float> got(expected.size());
            for (sf_count_t at = 0; at < frames; at += kChunkFrames)
                ASSERT_EQ(sf_readf_float(file, got.data() + at * kChannels, kChunkFrames), std::min(kChunkFrames, frames - at));
            EXPECT_EQ(got, expected);
            // Back into the middle, as a view does.
            ASSERT_EQ(sf_seek(file, frames / 3, SEEK_SET), frames / 3);
            std::vector<float> again(kChunkFrames * kChannels);
            ASSERT_EQ(sf_readf_float(file, again.data(), kChunkFrames), kChunkFrames);
            EXPECT_TRUE(std::equal(again.begin(), again.end(), expected.begin() + frames / 3 * kChannels));
            sf_close(file);
            EXPECT_EQ(io.Error(), 0);
        }
        {
            const std::string out = folder.File("out.wav");
            const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            SndFileBufferedIO io(fd, size);
            SF_INFO info = writing;
            SNDFILE* file = io.Open(SFM_WRITE, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            for (sf_count_t at = 0; at < frames; at += kChunkFrames)
                ASSERT_EQ(sf_writef_float(file, expected.data() + at * kChannels, std::min(kChunkFrames, frames - at)),
                          std::min(kChunkFrames, frames - at));
            EXPECT_EQ(sf_close(file), 0);
            EXPECT_TRUE(io.Flush());
            // Whoever writes after libsndfile (tag chunks) finds the offset at the end.
            struct stat status;
            ASSERT_EQ(::fstat(fd, &status), 0);
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), status.st_size);
            ::close(fd);
            EXPECT_TRUE(PNTest::ReadFile(out) == PNTest::ReadFile(reference)) << "the bytes differ from libsndfile's own";
            EXPECT_EQ(SoxSamples(out, folder.File("out.raw")).size(), expected.size());
        }
    }
}

// A write the disk refuses is reported with the system's reason, and later
// writes are refused rather than leaving a hole.
TEST(SndFileBufferedIO, AFailedWriteIsKeptAndNamed)
{
    PNTest::ScratchFolder folder;
    const int fd = ::open(folder.File("x").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    SndFileBufferedIO io(fd, 16);
    const char bytes[40] = {};
    EXPECT_EQ(io.Write(bytes, 8), 8); // buffered: nothing reached the descriptor yet
    EXPECT_EQ(io.Write(bytes, 40), 0);
    EXPECT_EQ(io.Error(), EBADF);
    EXPECT_EQ(io.Write(bytes, 1), 0);
    EXPECT_FALSE(io.Flush());
    ::close(fd);
}
