// FFmpeg's callbacks over our descriptors, driven directly: end of file against
// read errors, seeking rules and the writer's progress and failures.

#include "FileFormats/Video/DescriptorIO.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

using PN::FDAVIOReader;
using PN::FDAVIOWriter;
using PN::FDHandle;

// O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
FDHandle Open(const std::string& path, int flags = O_RDONLY)
{
    return FDHandle(path.c_str(), flags | O_CLOEXEC);
}

// A request for 64 bytes with 6 left returns those 6, a short read and not an error. Only the next
// call reports the end, and as AVERROR_EOF, since FFmpeg doesn't take 0 from a read callback as
// the end of a stream.
TEST(DescriptorIO, ReadsToTheEndThenReportsEndOfFile)
{
    PNTest::ScratchFolder folder;
    PNTest::WriteFile(folder / "f", "0123456789");
    FDAVIOReader reader(Open(folder / "f"));
    uint8_t buffer[64];
    EXPECT_EQ(FDAVIOReader::Read(&reader, buffer, 4), 4);
    EXPECT_EQ(FDAVIOReader::Read(&reader, buffer, 64), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
    EXPECT_EQ(FDAVIOReader::Read(&reader, buffer, 64), AVERROR_EOF);
}

TEST(DescriptorIO, AReadErrorIsNotTheEndOfTheFile)
{
    PNTest::ScratchFolder folder;
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // real read error without special hardware.
    FDAVIOReader reader(Open(folder.Path(), O_RDONLY | O_DIRECTORY));
    uint8_t buffer[16];
    EXPECT_EQ(FDAVIOReader::Read(&reader, buffer, 16), AVERROR(EISDIR));
}

TEST(DescriptorIO, SeeksFollowTheirRules)
{
    PNTest::ScratchFolder folder;
    PNTest::WriteFile(folder / "empty", "");
    PNTest::WriteFile(folder / "ten", "0123456789");
    struct Case {
        const char* name;
        const char* file;
        int64_t offset;
        int whence;
        // A refused seek gives -1 and has to leave the position alone. From position 3 in ten
        // bytes, an offset of 2 leads to 5, while -4 would lead to -1 and is refused.
        int64_t result;
        // Zero can stand for the end of the file because the test data holds only the digits '0'
        // to '9'.
        char nextByte; // what a read after the seek gives; 0 for end of file
    };
    // Each case starts from position 3 (after a 3-byte read) except on the empty file.
    const Case cases[] = {
        {"size of an empty file", "empty", 0, AVSEEK_SIZE, 0, 0},
        {"size", "ten", 0, AVSEEK_SIZE, 10, '3'},
        {"absolute", "ten", 7, SEEK_SET, 7, '7'},
        {"negative absolute", "ten", -1, SEEK_SET, -1, '3'},
        {"relative", "ten", 2, SEEK_CUR, 5, '5'},
        {"relative before the start", "ten", -4, SEEK_CUR, -1, '3'},
        {"from the end", "ten", -2, SEEK_END, 8, '8'},
        {"before the start from the end", "ten", -11, SEEK_END, -1, '3'},
        {"forced size", "ten", 0, AVSEEK_SIZE | AVSEEK_FORCE, -1, '3'},
        {"unknown whence", "ten", 0, 7, -1, '3'},
    };
    for (const Case& c : cases) {
        // A new reader for each case keeps one seek from shifting the start of the next.
        FDAVIOReader reader(Open(folder / c.file));
        uint8_t buffer[3];
        if (std::string(c.file) == "ten") {
            ASSERT_EQ(FDAVIOReader::Read(&reader, buffer, 3), 3) << c.name;
        }
        EXPECT_EQ(FDAVIOReader::Seek(&reader, c.offset, c.whence), c.result) << c.name;
        // The return value alone could be right while the position is wrong, so one byte is read
        // to show where the descriptor stands. After a size query it is still '3'.
        const int read = FDAVIOReader::Read(&reader, buffer, 1);
        if (c.nextByte == 0) {
            EXPECT_EQ(read, AVERROR_EOF) << c.name;
        } else {
            EXPECT_TRUE(read == 1 && buffer[0] == c.nextByte) << c.name;
        }
    }
}

TEST(DescriptorIO, ProgressCarriesThePositionAfterEachWrite)
{
    PNTest::ScratchFolder folder;
    // Declared outside the block because the writer's callback refers to it and it is examined
    // after the writer is gone.
    std::vector<int64_t> reports;
    {
        FDAVIOWriter writer(Open(folder / "out", O_WRONLY | O_CREAT | O_EXCL),
                            [&](int64_t position) { reports.push_back(position); });
        const std::string bytes(170, 'x');
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(FDAVIOWriter::Write(&writer, data, 100), 100);
        EXPECT_EQ(FDAVIOWriter::Write(&writer, data, 50), 50);
        EXPECT_EQ(FDAVIOWriter::Write(&writer, data, 20), 20);
    }
    // The reports are running totals, not the sizes of single writes: 100, 100 + 50 and 150 + 20.
    EXPECT_EQ(reports, (std::vector<int64_t>{100, 150, 170}));
    EXPECT_EQ(PNTest::ReadFile(folder / "out").size(), 170u);
}

TEST(DescriptorIO, AFullDiskFailsTheWriteWithoutProgress)
{
    int reports = 0;
    // On Linux, writes to /dev/full fail with ENOSPC, so no real disk has to be filled.
    FDAVIOWriter writer(Open("/dev/full", O_WRONLY), [&](int64_t) { ++reports; });
    const uint8_t data[16] = {};
    // FFmpeg expects failures as negated errno values. The callback has to stay silent here, as a
    // report would claim bytes that were never stored.
    EXPECT_EQ(FDAVIOWriter::Write(&writer, data, 16), -ENOSPC);
    EXPECT_EQ(reports, 0);
}

TEST(DescriptorIO, TheContextWritesThroughTheDescriptor)
{
    // The context itself, as a muxer uses it: buffered bytes reach the file on flush.
    PNTest::ScratchFolder folder;
    int64_t last = 0;
    {
        FDAVIOWriter writer(Open(folder / "out", O_WRONLY | O_CREAT | O_EXCL), [&](int64_t p) { last = p; });
        avio_write(writer.Context(), reinterpret_cast<const unsigned char*>("hello"), 5);
        avio_flush(writer.Context());
    }
    EXPECT_EQ(PNTest::ReadFile(folder / "out"), "hello");
    // The callback sees the position after the flushed bytes, so five buffered characters report
    // 5.
    EXPECT_EQ(last, 5);
}

} // namespace
