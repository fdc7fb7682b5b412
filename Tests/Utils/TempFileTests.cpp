#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using PNTest::ReadFile;
using PNTest::ScratchFolder;
using PNTest::WriteFile;

namespace {
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

TEST(TempFile, MakeTempFileCreatesAPrivateEmptyFileInTheTemporaryFolder)
{
    ScratchFolder dir;
    setenv("TMPDIR", dir.Path().c_str(), 1);
    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        const std::string path = PN::MakeTempFile();
        EXPECT_TRUE(std::regex_match(path, std::regex(dir.Path() + "/tmp_[A-Za-z0-9]{6}"))) << path;
        EXPECT_TRUE(IsRegularFile(path));
        EXPECT_EQ(FileSize(path), 0);
        EXPECT_EQ(ModeOf(path), 0600u);
        made.insert(path);
    }
    EXPECT_EQ(made.size(), 3u);
}

TEST(TempFile, MakeTempFileReportsAFolderItCannotWrite)
{
    ScratchFolder dir;
    setenv("TMPDIR", (dir / "gone").c_str(), 1); // not a folder: the default is used
    EXPECT_EQ(TempPath(), "/tmp/");
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    setenv("TMPDIR", dir.Path().c_str(), 1);
    try {
        PN::MakeTempFile();
        FAIL() << "no exception";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.Context(), "MakeTempFile(), mkstemp");
    }
    chmod(dir.Path().c_str(), 0700);
}

TEST(TempFile, CleanerDeletesUnlessDisarmed)
{
    ScratchFolder dir;
    struct Case {
        const char* name;
        bool disarm, removeParent, otherFileInFolder;
        bool fileLeft, folderLeft;
    } cases[] = {
        {"deleted", false, false, false, false, true},
        {"disarmed", true, true, false, true, true},
        {"emptied folder removed", false, true, false, false, false},
        {"non-empty folder kept", false, true, true, false, true},
    };
    for (const auto& c : cases) {
        const std::string folder = dir / c.name;
        PN::MakeDir(folder);
        WriteFile(folder + "/f", "data");
        if (c.otherFileInFolder)
            WriteFile(folder + "/other", "");
        {
            auto cleaner = PN::MakeTempFileCleaner(folder + "/f", c.removeParent);
            auto second = cleaner; // the last reference decides
            EXPECT_TRUE(cleaner->armed);
            if (c.disarm)
                cleaner->Disarm();
            cleaner.reset();
            EXPECT_TRUE(PathExists(folder + "/f")) << c.name;
        }
        EXPECT_EQ(PathExists(folder + "/f"), c.fileLeft) << c.name;
        EXPECT_EQ(PathExists(folder), c.folderLeft) << c.name;
    }
    // A file that is already gone is no error.
    PN::MakeTempFileCleaner(dir / "never-made", true).reset();
    EXPECT_TRUE(IsDirectory(dir.Path()));
}

TEST(TempFile, TempPathForIsAUniqueSibling)
{
    ScratchFolder dir;
    auto first = MakeTempPathFor(dir / "song.wav");
    EXPECT_EQ(first->path, dir / "song.tmp.wav");
    EXPECT_FALSE(PathExists(first->path)); // only the name is chosen
    WriteFile(first->path, "partial");
    auto second = MakeTempPathFor(dir / "song.wav");
    EXPECT_EQ(second->path, dir / "song.tmp 2.wav");
    EXPECT_FALSE(second->removeParent);
    first.reset();
    EXPECT_FALSE(PathExists(dir / "song.tmp.wav"));
}

TEST(TempFile, ReplaceItemMovesTheFileIntoPlace)
{
    ScratchFolder dir;
    // Onto an existing file: its permission bits stay.
    WriteFile(dir / "song.wav", "old");
    ASSERT_EQ(chmod((dir / "song.wav").c_str(), 0640), 0);
    auto temp = MakeTempPathFor(dir / "song.wav");
    WriteFile(temp->path, "new");
    ASSERT_EQ(chmod(temp->path.c_str(), 0600), 0);
    EXPECT_TRUE(PN::ReplaceItem(dir / "song.wav", temp));
    EXPECT_EQ(ReadFile(dir / "song.wav"), "new");
    EXPECT_EQ(ModeOf(dir / "song.wav"), 0640u);
    EXPECT_FALSE(PathExists(temp->path));
    temp.reset(); // finds nothing to delete
    EXPECT_EQ(ReadFile(dir / "song.wav"), "new");

    // Onto a missing destination: a plain rename.
    auto fresh = MakeTempPathFor(dir / "new.wav");
    WriteFile(fresh->path, "fresh");
    EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", fresh));
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");

    // Equal paths: nothing to do.
    auto same = PN::MakeTempFileCleaner(dir / "new.wav", false);
    same->Disarm();
    EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", same));
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");
}

TEST(TempFile, FailedReplaceReportsAndLeavesTheTemporaryFile)
{
    ScratchFolder dir;
    auto temp = MakeTempPathFor(dir / "x.wav");
    WriteFile(temp->path, "data");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PN::ReplaceItem(dir / "missing-folder/x.wav", temp));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("rename: ", 0), 0u) << out;
    EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
    EXPECT_TRUE(PathExists(temp->path));
    temp.reset();
    EXPECT_FALSE(PathExists(dir / "x.tmp.wav"));
}

TEST(TempFile, ReplaceItemCrossesFileSystems)
{
    ScratchFolder dir;
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(dir.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    char pattern[] = "/dev/shm/pn-test-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "moved", 5), 5);
    close(fd);
    auto temp = PN::MakeTempFileCleaner(pattern, false);
    WriteFile(dir / "dest", "old");
    EXPECT_TRUE(PN::ReplaceItem(dir / "dest", temp));
    EXPECT_EQ(ReadFile(dir / "dest"), "moved");
    EXPECT_FALSE(PathExists(pattern));
    EXPECT_FALSE(PathExists(dir / "dest.tmp")); // no copy left behind
}

TEST(FDHandle, OwnsOneDescriptor)
{
    ScratchFolder dir;
    WriteFile(dir / "f", "x");
    PN::FDHandle a((dir / "f").c_str(), O_RDONLY);
    PN::FDHandle b((dir / "f").c_str(), O_RDONLY);
    const int fdA = a.FD(), fdB = b.FD();
    b = std::move(a); // closes b's own descriptor first
    EXPECT_FALSE(IsOpen(fdB));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.FD(), fdA);
    {
        PN::FDHandle c(std::move(b));
        EXPECT_FALSE(b.Valid());
    }
    EXPECT_FALSE(IsOpen(fdA));
    EXPECT_FALSE(PN::FDHandle().Valid());
}

TEST(FDHandle, OpenFailureThrows)
{
    try {
        PN::FDHandle missing("/nonexistent/pn", O_RDONLY);
        FAIL() << "no exception";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.Context(), "FDHandle::FDHandle open()");
        EXPECT_EQ(e.Code(), ENOENT);
    }
}

TEST(CacheFolder, CacheFilesAreNewAndDistinct)
{
    ScratchFolder dir;
    EXPECT_EQ(CacheFolder(), TempPath());
    SetCacheFolder(dir.Path());
    EXPECT_EQ(CacheFolder(), dir.Path());
    int fd1 = -1, fd2 = -1;
    const std::string one = MakeCacheFile("SoundCache", fd1);
    const std::string two = MakeCacheFile("SoundCache", fd2);
    PN::FDHandle h1(fd1), h2(fd2);
    EXPECT_NE(one, two);
    EXPECT_NE(fd1, fd2);
    EXPECT_TRUE(std::regex_match(one, std::regex(dir.Path() + "/SoundCache_[A-Z]{6}[A-Za-z0-9]{6}"))) << one;
    EXPECT_EQ(FileSize(one), 0);
    EXPECT_EQ(ModeOf(one), 0600u);
    ASSERT_EQ(write(fd1, "abc", 3), 3); // opened read-write
    EXPECT_EQ(FileSize(one), 3);

    SetCacheFolder(dir / "missing");
    int fd3 = -1;
    try {
        MakeCacheFile("Image", fd3);
        FAIL() << "no exception";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.Context(), "MakeCacheFile(), _open");
    }
    EXPECT_EQ(fd3, -1);
}
