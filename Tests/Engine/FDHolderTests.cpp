// The holder of a document's linked movie: copies own their own descriptors,
// a failed reopen keeps the open file, and a change of the file under the
// path is seen by device and inode.

#include "Engine/FDHolder.h"
#include "Support/RunTool.h"
#include "Utils/SystemError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Reads with pread from offset 0, which leaves the descriptor's position alone, so repeated reads
// see the same text. At most 63 bytes are returned; an error and an empty file both give an empty
// string.
std::string ReadAll(int fd)
{
    char text[64] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

TEST(FDHolder, CopiesAndSwapsOwnTheirDescriptors)
{
    PNTest::ScratchFolder scratch;
    PNTest::WriteFile(scratch / "a", "first");
    PNTest::WriteFile(scratch / "b", "second");
    PN::FDHolder a(scratch / "a");
    {
        PN::FDHolder copy(a);
        EXPECT_NE(copy.FD(), a.FD());
        EXPECT_EQ(copy.Path(), a.Path());
        EXPECT_EQ(ReadAll(copy.FD()), "first");
    }
    EXPECT_EQ(ReadAll(a.FD()), "first") << "the copy closed only its own descriptor";
    PN::FDHolder b(scratch / "b");
    a.Swap(b);
    EXPECT_EQ(ReadAll(a.FD()), "second");
    // The path moves with the descriptor in a swap.
    EXPECT_EQ(b.Path(), scratch / "a");
    // A holder without a file can still be copied and duplicated: the results are simply not open,
    // and nothing is thrown.
    PN::FDHolder closed;
    PN::FDHolder closedCopy(closed);
    EXPECT_FALSE(closedCopy.IsOpen());
    EXPECT_FALSE(closed.DupFD().Valid());
}

TEST(FDHolder, AFailedResetKeepsTheOpenFile)
{
    PNTest::ScratchFolder scratch;
    PNTest::WriteFile(scratch / "movie", "frames");
    PN::FDHolder holder(scratch / "movie");
    const int fd = holder.FD();
    struct Case {
        // Two ways for open() to fail: no such file, and a path that treats a regular file as a
        // folder.
        std::string path;
        const char* context;
    } cases[] = {{scratch / "missing", "FDHolder open()"}, {scratch / "movie/inside", "FDHolder open()"}};
    for (const Case& c : cases) {
        try {
            holder.Reset(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const PN::SystemError& e) {
            EXPECT_EQ(e.Context(), c.context) << c.path;
        }
        // The new file has to be opened before the old one is let go, or the failure would leave
        // the holder with nothing.
        EXPECT_EQ(holder.FD(), fd) << c.path;
        EXPECT_EQ(holder.Path(), scratch / "movie") << c.path;
        EXPECT_FALSE(holder.HasChanged()) << c.path;
    }
}

TEST(FDHolder, AnotherFileUnderThePathIsAChange)
{
    PNTest::ScratchFolder scratch;
    PNTest::WriteFile(scratch / "movie", "frames");
    PN::FDHolder holder(scratch / "movie");
    // Rewritten in place: the same file.
    PNTest::WriteFile(scratch / "movie", "other frames");
    EXPECT_FALSE(holder.HasChanged());
    PNTest::WriteFile(scratch / "new", "new frames");
    // The rename puts another inode under the same path, which is what counts as a change.
    ASSERT_EQ(std::rename((scratch / "new").c_str(), (scratch / "movie").c_str()), 0);
    EXPECT_TRUE(holder.HasChanged());
    // A path with no file left under it counts as changed, too.
    ASSERT_EQ(unlink((scratch / "movie").c_str()), 0);
    EXPECT_TRUE(holder.HasChanged());
    // The open descriptor still refers to the replaced file, so its rewritten text is read. The
    // temporary duplicate lives until the end of the statement, long enough for the read.
    EXPECT_EQ(ReadAll(holder.DupFD().FD()), "other frames");
}

} // namespace
