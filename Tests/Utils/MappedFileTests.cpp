/*
 * Checks that a mapped view reads and writes the right part of a file, is empty when mapping
 * fails, and is unmapped exactly when its owner lets go. MappingsOf() asks the kernel what is
 * really mapped, so a leaked view shows up even when the object itself claims to be empty.
 */
#include "Utils/FDHandle.h"
#include "Utils/MappedFile.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using PNTest::ReadFile;
using PNTest::ScratchFolder;
using PNTest::WriteFile;

namespace {

// How many mappings of `path` the process holds, from the kernel's own list.
int MappingsOf(const std::string& path)
{
    // Each line of this list is one mapping and ends with the path of its file. The size check
    // keeps the unsigned subtraction below from wrapping on shorter lines.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            ++count;
    return count;
}

const unsigned kGranule = PN::AllocationGranularity();

} // namespace

TEST(MappedFile, GranularityIs64KiB)
{
    EXPECT_EQ(kGranule, 65536u);
}

TEST(MappedFile, WritesReachTheFileOnRelease)
{
    ScratchFolder dir;
    const std::string path = dir / "page";
    // Two granules, so that a view at offset kGranule covers the second half and the first can be
    // checked as untouched.
    WriteFile(path, std::string(2 * kGranule, '.'));
    PN::FDHandle file(path.c_str(), O_RDWR);
    {
        PN::MappedFile view(file.FD(), kGranule, PN::MappedFile::kReadWrite, kGranule);
        ASSERT_FALSE(view.Empty());
        EXPECT_EQ(view.Length(), kGranule);
        EXPECT_EQ(static_cast<char*>(view.Address())[0], '.');
        memcpy(view.Address(), "written", 7);
        EXPECT_EQ(MappingsOf(path), 1);
    }
    EXPECT_EQ(MappingsOf(path), 0);
    const std::string bytes = ReadFile(path);
    // Seven bytes were written, so the eighth is still the dot from before.
    EXPECT_EQ(bytes.substr(kGranule, 8), "written.");
    EXPECT_EQ(bytes.substr(0, 8), "........");
}

TEST(MappedFile, FailuresGiveAnEmptyViewAndNoMapping)
{
    ScratchFolder dir;
    const std::string path = dir / "f";
    WriteFile(path, std::string(kGranule, 'x'));
    PN::FDHandle readOnly(path.c_str(), O_RDONLY);
    // Length 0 means everything from the offset to the end, which is nothing when the offset is
    // the end itself. Offset 4096 fails because it is no multiple of 65536.
    struct Case {
        const char* what;
        int fd;
        size_t length;
        int mode;
        uint64_t offset;
        bool maps;
    } cases[] = {
        {"read-only view of a read-only file", readOnly.FD(), 100, 0, 0, true},
        {"whole file with length 0", readOnly.FD(), 0, 0, 0, true},
        {"read-write view of a read-only file", readOnly.FD(), 100, PN::MappedFile::kReadWrite, 0, false},
        {"descriptor not open", 987, 100, 0, 0, false},
        {"negative descriptor", -1, 100, 0, 0, false},
        {"offset off the granularity", readOnly.FD(), 100, 0, 4096, false},
        {"past the end of the file", readOnly.FD(), kGranule + 1, 0, 0, false},
        {"offset at the end", readOnly.FD(), 0, 0, kGranule, false},
    };
    for (const auto& c : cases) {
        PN::MappedFile view(c.fd, c.length, c.mode, c.offset);
        EXPECT_EQ(!view.Empty(), c.maps) << c.what;
        EXPECT_EQ(MappingsOf(path), c.maps ? 1 : 0) << c.what;
        if (!c.maps) {
            EXPECT_EQ(view.Length(), 0u) << c.what;
        }
    }
    EXPECT_EQ(MappingsOf(path), 0);
}

TEST(MappedFile, MovingReleasesTheTargetsOldView)
{
    ScratchFolder dir;
    WriteFile(dir / "a", std::string(kGranule, 'a'));
    WriteFile(dir / "b", std::string(kGranule, 'b'));
    PN::FDHandle a((dir / "a").c_str(), O_RDONLY), b((dir / "b").c_str(), O_RDONLY);
    PN::MappedFile viewA(a.FD(), kGranule, 0, 0);
    PN::MappedFile viewB(b.FD(), kGranule, 0, 0);
    // The target must unmap b before it takes over a's mapping, which moves without being mapped a
    // second time.
    viewB = std::move(viewA);
    EXPECT_EQ(MappingsOf(dir / "b"), 0);
    EXPECT_EQ(MappingsOf(dir / "a"), 1);
    EXPECT_TRUE(viewA.Empty());
    EXPECT_EQ(static_cast<const char*>(viewB.Address())[0], 'a');
    {
        // The mapping now belongs to this object and ends with the block.
        PN::MappedFile taken(std::move(viewB));
        EXPECT_TRUE(viewB.Empty());
        viewB.Release(); // an empty view releases nothing
        EXPECT_EQ(MappingsOf(dir / "a"), 1);
    }
    EXPECT_EQ(MappingsOf(dir / "a"), 0);
    // Moving an empty view onto itself must leave it empty.
    viewA = std::move(viewA);
    EXPECT_TRUE(viewA.Empty());
}
