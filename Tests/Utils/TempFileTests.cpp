#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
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
        EXPECT_TRUE(PN::IsRegularFile(path));
        EXPECT_EQ(PN::FileSize(path), 0);
        EXPECT_EQ(ModeOf(path), 0600u);
        made.insert(path);
    }
    EXPECT_EQ(made.size(), 3u);
}

TEST(TempFile, MakeTempFileReportsAFolderItCannotWrite)
{
    ScratchFolder dir;
    setenv("TMPDIR", (dir / "gone").c_str(), 1); // not a folder: the default is used
    EXPECT_EQ(PN::TempPath(), "/tmp/");
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    setenv("TMPDIR", dir.Path().c_str(), 1);
    try {
        PN::MakeTempFile();
        FAIL() << "no exception";
    } catch (const PN::SystemError& e) {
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
            EXPECT_TRUE(PN::PathExists(folder + "/f")) << c.name;
        }
        EXPECT_EQ(PN::PathExists(folder + "/f"), c.fileLeft) << c.name;
        EXPECT_EQ(PN::PathExists(folder), c.folderLeft) << c.name;
    }
    // A file that is already gone is no error.
    PN::MakeTempFileCleaner(dir / "never-made", true).reset();
    EXPECT_TRUE(PN::IsDirectory(dir.Path()));
}

// "<stem>.tmp-XXXXXX<.ext>" beside the destination.
std::regex ClaimedName(const std::string& folder, const std::string& stem, const std::string& extension)
{
    return std::regex(folder + "/" + stem + "\\.tmp-[A-Za-z0-9]{6}" + extension);
}

void WriteThrough(const PN::TempFileCleanerPtr& temp, const std::string& bytes)
{
    PN::WriteFully(temp->file.FD(), bytes.data(), bytes.size(), temp->path);
}

TEST(TempFile, ClaimedSiblingsAreNewOpenFilesOfTheirOwn)
{
    ScratchFolder dir;
    auto first = PN::ClaimTempSibling(dir / "song.wav");
    auto second = PN::ClaimTempSibling(dir / "song.wav");
    auto bare = PN::ClaimTempSibling(dir / "song");
    EXPECT_TRUE(std::regex_match(first->path, ClaimedName(dir.Path(), "song", "\\.wav"))) << first->path;
    EXPECT_TRUE(std::regex_match(bare->path, ClaimedName(dir.Path(), "song", ""))) << bare->path;
    EXPECT_NE(first->path, second->path);
    EXPECT_TRUE(first->file.Valid());
    EXPECT_EQ(PN::FileSize(first->path), 0);
    WriteThrough(first, "mine");
    EXPECT_EQ(ReadFile(first->path), "mine");
    EXPECT_EQ(PN::FileSize(second->path), 0);
    const std::string path = first->path;
    first.reset();
    EXPECT_FALSE(PN::PathExists(path));
    EXPECT_TRUE(PN::PathExists(second->path));
}

TEST(TempFile, ClaimingNamesTheFolderItCannotWrite)
{
    ScratchFolder dir;
    try {
        PN::ClaimTempSibling(dir / "missing/song.wav");
        FAIL() << "no exception";
    } catch (const PN::SystemError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(e.Context().find(dir / "missing/song.tmp-"), std::string::npos) << e.Context();
    }
}

TEST(TempFile, OnlyAbandonedTemporaryFilesOfThisProgramAreRemoved)
{
    ScratchFolder dir;
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {"song.tmp-Ab12Cd.wav", true},  // left by a killed save
        {"song.tmp-held00.wav", false}, // a save in progress holds it
        {"song.tmp.wav", false},        // not our pattern
        {"song.tmp 2.wav", false},
        {"song.tmp-Ab12C.wav", false},  // random part too short
        {"song.tmp-Ab_2Cd.wav", false}, // a character we never use
        {"song.tmp-Ab12Cd.aif", false}, // another destination's
        {"other.tmp-Ab12Cd.wav", false},
        {"song.tmp-link00.wav", false}, // a link, even to a file of ours
        {"song.tmp-folder.wav", false}, // not a regular file
    };
    for (const Case& c : cases)
        if (std::string(c.name) != "song.tmp-link00.wav" && std::string(c.name) != "song.tmp-folder.wav")
            WriteFile(dir / c.name, "partial");
    ASSERT_EQ(symlink((dir / "song.tmp.wav").c_str(), (dir / "song.tmp-link00.wav").c_str()), 0);
    PN::MakeDir(dir / "song.tmp-folder.wav");
    PN::FDHandle held((dir / "song.tmp-held00.wav").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held.FD(), LOCK_SH), 0);

    EXPECT_EQ(PN::RemoveLeftoverTempSiblings(dir / "song.wav"), 1);
    for (const Case& c : cases)
        EXPECT_NE(PN::PathExists(dir / c.name), c.removed) << c.name;
    // Claiming for the destination does the same.
    WriteFile(dir / "song.tmp-Zz99zZ.wav", "partial");
    auto claimed = PN::ClaimTempSibling(dir / "song.wav");
    EXPECT_FALSE(PN::PathExists(dir / "song.tmp-Zz99zZ.wav"));
    // A live claim is never taken for a leftover.
    EXPECT_EQ(PN::RemoveLeftoverTempSiblings(dir / "song.wav"), 0);
    EXPECT_TRUE(PN::PathExists(claimed->path));
}

TEST(TempFile, CleanerLeavesAFileThatTookOverTheName)
{
    ScratchFolder dir;
    auto temp = PN::ClaimTempSibling(dir / "song.wav");
    const std::string path = temp->path;
    ASSERT_EQ(rename(path.c_str(), (dir / "moved").c_str()), 0);
    WriteFile(path, "someone else's");
    temp.reset();
    EXPECT_EQ(ReadFile(path), "someone else's");
}

TEST(TempFile, ReplaceItemMovesTheFileIntoPlace)
{
    ScratchFolder dir;
    // Onto an existing file: its permission bits stay.
    WriteFile(dir / "song.wav", "old");
    ASSERT_EQ(chmod((dir / "song.wav").c_str(), 0640), 0);
    auto temp = PN::ClaimTempSibling(dir / "song.wav");
    WriteThrough(temp, "new");
    EXPECT_TRUE(PN::ReplaceItem(dir / "song.wav", temp));
    EXPECT_FALSE(temp->armed);
    EXPECT_EQ(ReadFile(dir / "song.wav"), "new");
    EXPECT_EQ(ModeOf(dir / "song.wav"), 0640u);
    EXPECT_FALSE(PN::PathExists(temp->path));
    temp.reset(); // finds nothing to delete
    EXPECT_EQ(ReadFile(dir / "song.wav"), "new");

    // Onto a missing destination: a plain rename.
    auto fresh = PN::ClaimTempSibling(dir / "new.wav");
    WriteThrough(fresh, "fresh");
    EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", fresh));
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");

    // Equal paths: nothing to do.
    auto same = PN::MakeTempFileCleaner(dir / "new.wav", false);
    same->Disarm();
    EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", same));
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");

    // A claimed name that now leads elsewhere is not published.
    auto lost = PN::ClaimTempSibling(dir / "new.wav");
    WriteThrough(lost, "ours");
    ASSERT_EQ(unlink(lost->path.c_str()), 0);
    WriteFile(lost->path, "theirs");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PN::ReplaceItem(dir / "new.wav", lost));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");
}

TEST(TempFile, FailedReplaceReportsAndLeavesTheTemporaryFile)
{
    ScratchFolder dir;
    auto temp = PN::ClaimTempSibling(dir / "x.wav");
    WriteThrough(temp, "data");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PN::ReplaceItem(dir / "missing-folder/x.wav", temp));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("rename: ", 0), 0u) << out;
    EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
    const std::string path = temp->path;
    EXPECT_TRUE(PN::PathExists(path));
    temp.reset();
    EXPECT_FALSE(PN::PathExists(path));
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
    EXPECT_FALSE(PN::PathExists(pattern));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no copy left behind";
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
    } catch (const PN::SystemError& e) {
        EXPECT_EQ(e.Context(), "FDHandle::FDHandle open()");
        EXPECT_EQ(e.Code(), ENOENT);
    }
}

TEST(CacheFolder, CacheFilesAreNewAndDistinct)
{
    ScratchFolder dir;
    EXPECT_EQ(PN::CacheFolder(), PN::TempPath());
    PN::SetCacheFolder(dir.Path());
    EXPECT_EQ(PN::CacheFolder(), dir.Path());
    int fd1 = -1, fd2 = -1;
    const std::string one = PN::MakeCacheFile("SoundCache", fd1);
    const std::string two = PN::MakeCacheFile("SoundCache", fd2);
    PN::FDHandle h1(fd1), h2(fd2);
    EXPECT_NE(one, two);
    EXPECT_NE(fd1, fd2);
    EXPECT_TRUE(std::regex_match(one, std::regex(dir.Path() + "/SoundCache_[A-Z]{6}[A-Za-z0-9]{6}"))) << one;
    EXPECT_EQ(PN::FileSize(one), 0);
    EXPECT_EQ(ModeOf(one), 0600u);
    ASSERT_EQ(write(fd1, "abc", 3), 3); // opened read-write
    EXPECT_EQ(PN::FileSize(one), 3);

    PN::SetCacheFolder(dir / "missing");
    int fd3 = -1;
    try {
        PN::MakeCacheFile("Image", fd3);
        FAIL() << "no exception";
    } catch (const PN::SystemError& e) {
        EXPECT_EQ(e.Context(), "MakeCacheFile(), _open");
    }
    EXPECT_EQ(fd3, -1);
}
