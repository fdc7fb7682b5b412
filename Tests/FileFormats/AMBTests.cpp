// Raw B-format (AMB) files: sox's integer and float files decode like sox
// decodes them; the sample codings at their edges; what is refused.

#include "FileFormats/AMBIFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/SampleComparison.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/ChunkTestSupport.h"
#include "FileFormats/support/FormatOracles.h"
#include "Support/RunTool.h"
#include "Utils/SystemError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace PN::ChunkTest;

namespace {

// The coding holds sox's output options; bitDepth and floatingPoint are what the reader must
// report for the resulting file.
struct SoxCase {
    const char* name;
    std::vector<std::string> coding;
    int bitDepth;
    bool floatingPoint;
    float tolerance; // sox rounds 32-bit integers to float its own way
};

// Integers of up to 24 bits fit a float exactly, so those cases allow no difference. 32-bit
// integers must be rounded, and there 1 / 2^24, about 0.00000006, is allowed.
const SoxCase kSoxCases[] = {
    {"8-bit", {"-b", "8"}, 8, false, 0},
    {"16-bit", {"-b", "16"}, 16, false, 0},
    {"24-bit", {"-b", "24"}, 24, false, 0},
    {"32-bit integer", {"-b", "32", "-e", "signed-integer"}, 32, false, 1.0f / (1 << 24)},
    {"32-bit float", {"-b", "32", "-e", "floating-point"}, 32, true, 0},
};

TEST(AMBDecode, SoxFilesDecodeLikeSox)
{
    PN::RegisterFileFormats();
    for (const SoxCase& c : kSoxCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string path = folder / "in.amb";
        // -D turns dither off, which would otherwise add noise to the integer files. The four
        // synth tones below fill one channel each, so swapped channels would show up in the
        // comparison.
        std::vector<std::string> sox = {"sox", "-D", "-n", "-r", "48000", "-c", "4"};
        sox.insert(sox.end(), c.coding.begin(), c.coding.end());
        sox.insert(sox.end(), {path, "synth", "0.5", "sine", "100-9000", "sine", "300", "sine", "1000", "sine",
                               "3000", "gain", "-1"});
        ASSERT_EQ(PNTest::MakeFixture(sox), "");

        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->ChannelCount(), 4);
        EXPECT_EQ(data->FrameRate(), 48000);
        EXPECT_EQ(format.bitDepth, c.bitDepth);
        EXPECT_EQ(format.floatingPoint, c.floatingPoint);

        // sox decodes the same file to bare 32-bit floats, which serve as the reference.
        const std::string raw = PNTest::RunTool({"sox", "-D", path, "-t", "f32", "-"}).out;
        std::vector<float> theirs(raw.size() / sizeof(float));
        std::memcpy(theirs.data(), raw.data(), theirs.size() * sizeof(float));
        // Half a second at 48000 is 24000 frames, times four channels. This also catches a sox run
        // that failed and wrote nothing.
        ASSERT_EQ(theirs.size(), 4 * 24000u);
        EXPECT_EQ(PNTest::CompareSamples(PNTest::ReadAllFrames(*data, 1000), theirs, c.tolerance, folder, "amb"), "");
    }
}

std::string AMBFile(int bits, const std::string& samples, int formatTag = 1)
{
    std::string fmt = FmtBody(1, 8000, bits);
    // The format tag is the first field of the chunk and is stored low byte first, so setting one
    // byte is enough for small tags: 1 is PCM, 2 ADPCM, 3 float.
    fmt[0] = char(formatTag);
    return WaveFile(RiffChunk("fmt ", fmt) + RiffChunk("data", samples));
}

TEST(AMBDecode, CodingEdges)
{
    // 8-bit WAVE samples are unsigned around 128: byte 0x80 gives 0, 0x00 gives -128 / 128 = -1
    // and 0xff gives 127 / 128. Wider ones are signed and little-endian, so 00 00 80 is -8388608,
    // or -1 after scaling. Strings with zero bytes need their length spelled out, or they would
    // end at the first zero.
    struct Case {
        const char* name;
        int bits;
        std::string bytes;
        std::vector<float> expected;
    } cases[] = {
        {"8-bit", 8, std::string("\x80\x00\xff", 3), {0.0f, -1.0f, 127.0f / 128}},
        {"24-bit", 24, std::string("\x00\x00\x80\xff\xff\x7f", 6), {-1.0f, 8388607.0f / 8388608}},
        {"32-bit", 32, LE32(0x80000000u) + LE32(0x40000000u), {-1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        WriteFile(folder / "x.amb", AMBFile(c.bits, c.bytes));
        PN::AMBIDecoder decoder(folder / "x.amb");
        // Asks for five samples more than the file holds, so the returned count must come from the
        // data. The filler 9 lies outside the decoded range and cannot pass for a sample.
        std::vector<float> got(c.expected.size() + 5, 9.0f);
        EXPECT_EQ(decoder.GetSamples(got.data(), int(got.size())), int(c.expected.size())) << c.name;
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(decoder.GetSamples(got.data(), 1), 0) << c.name << ": the end";
        // Seeking must also work once the end has been reached; position 1 is the second sample.
        decoder.Seek(1);
        EXPECT_EQ(decoder.GetSamples(got.data(), 1), 1) << c.name;
        EXPECT_EQ(got[0], c.expected[1]) << c.name << ": after a seek";
    }
}

TEST(AMBDecode, Refusals)
{
    // Width and tag are judged together: 16 bits are accepted as PCM but refused as float.
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    } cases[] = {
        {"40-bit samples", AMBFile(40, std::string(10, '\0')), "unsupported ambi format"},
        {"16-bit float", AMBFile(16, std::string(4, '\0'), 3), "unsupported ambi format"},
        {"ADPCM", AMBFile(16, std::string(4, '\0'), 2), "unsupported ambi format"},
        {"not WAVE", "FORM....AIFF", "This is not a WAV file."},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        WriteFile(folder / "x.amb", c.file);
        try {
            PN::AMBIDecoder decoder(folder / "x.amb");
            // Reached only when the constructor accepts the file; without it such a case would
            // pass unnoticed.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// A refused file closes what the decoder opened.
TEST(AMBDecode, RefusalKeepsNoDescriptor)
{
    ScratchFolder folder;
    WriteFile(folder / "x.amb", AMBFile(40, std::string(10, '\0')));
    // Counts the process's open descriptors through Linux's /proc. The one the iterator itself
    // holds is in both counts and cancels out.
    const auto openCount = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            n += entry.is_symlink() ? 1 : 0;
        return n;
    };
    const int before = openCount();
    // A constructor that throws never gets its destructor run, so the file must be closed on the
    // way out. One descriptor left open per attempt would raise the count by 20.
    for (int i = 0; i < 20; ++i)
        EXPECT_THROW(PN::AMBIDecoder(folder / "x.amb"), std::runtime_error);
    EXPECT_EQ(openCount(), before);
}

// A failed read is an error, not the end of the sound: the file's
// descriptor is made to fail (a folder put in its place).
TEST(AMBDecode, ReadErrorIsReported)
{
    ScratchFolder folder;
    // 2000 bytes are 1000 samples, so the read of 100 below is nowhere near the end of the data.
    WriteFile(folder / "x.amb", AMBFile(16, std::string(2000, '\x10')));
    PN::AMBIDecoder decoder(folder / "x.amb");
    int fd = -1;
    // Finds the decoder's descriptor by the path its link points to. The error_code form keeps an
    // unreadable link from throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::error_code e; std::filesystem::read_symlink(entry.path(), e) == folder / "x.amb")
            fd = std::stoi(entry.path().filename().string());
    ASSERT_GE(fd, 0) << "the decoder's descriptor";
    const int folderFD = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // dup2 puts the folder under the number the decoder already holds, so its next read fails, as
    // reading a folder does. The extra descriptor can then be closed.
    ASSERT_GE(dup2(folderFD, fd), 0);
    close(folderFD);
    std::vector<float> samples(100);
    EXPECT_THROW(decoder.GetSamples(samples.data(), 100), PN::SystemError);
}

} // namespace
