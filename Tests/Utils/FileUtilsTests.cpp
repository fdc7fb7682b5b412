/*
 * Checks the helpers for path text, for free file names, and for making, listing, measuring and
 * copying files. The pure text functions are run over tables of paths; the tests that create files
 * do so inside a ScratchFolder of their own. Failed system calls are expected as a SystemError
 * that carries the function, the call and the errno value. The copy test works on raw descriptors
 * and leaves making the holes and comparing the bytes to outside tools, so its verdict does not
 * rest on the code being tested.
 */
#include "Utils/DirectoryIterator.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using PNTest::ScratchFolder;
using PNTest::WriteFile;

TEST(FileUtils, PathText)
{
    // Only "/" separates folders, so a path with backslashes is one long name without a parent.
    // Even so, a dot that has a backslash after it starts no extension: "C:\x.y\z" has none. A
    // leading dot does not start one either. A dot at the very end gives an empty extension but is
    // still cut off, so "a/name." becomes "a/name". Only the extension is lowercased, never the
    // path.
    struct Case {
        std::string path, parent, name, extension, withoutExtension;
    } cases[] = {
        {"/a/b.wav", "/a", "b.wav", "wav", "/a/b"},
        {"a/B.WAV", "a", "B.WAV", "wav", "a/B"},
        {"/m/Music.dir/Take", "/m/Music.dir", "Take", "", "/m/Music.dir/Take"},
        {"C:\\Music.dir\\Take", "", "C:\\Music.dir\\Take", "", "C:\\Music.dir\\Take"},
        {"C:\\x.y\\z", "", "C:\\x.y\\z", "", "C:\\x.y\\z"},
        {"a/b.c.d", "a", "b.c.d", "d", "a/b.c"},
        {"a/.hidden", "a", ".hidden", "", "a/.hidden"},
        {"a/name.", "a", "name.", "", "a/name"},
        {"song", "", "song", "", "song"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN::ParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(PN::PathFileName(c.path), c.name) << c.path;
        EXPECT_EQ(PN::LowercaseExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(PN::PathWithoutExtension(c.path), c.withoutExtension) << c.path;
    }
}

TEST(FileUtils, AbsolutePathsBeginAtTheRoot)
{
    EXPECT_TRUE(PN::IsAbsolutePath("/home/x"));
    EXPECT_TRUE(PN::IsAbsolutePath("/"));
    EXPECT_FALSE(PN::IsAbsolutePath("home/x"));
    EXPECT_FALSE(PN::IsAbsolutePath("./x"));
    EXPECT_FALSE(PN::IsAbsolutePath(""));
}

// Relative paths are joined to the current folder; "." and doubled
// separators go, ".." stays (a link may stand before it).
TEST(FileUtils, AbsolutePathJoinsTheCurrentFolder)
{
    const std::string here = PN::CurrentDirectory();
    ASSERT_FALSE(here.empty());
    // A slash at the end survives, whereas "." and the empty path both give the current folder
    // without one.
    struct Case {
        std::string path, absolute;
    } cases[] = {
        {"/m/take.wav", "/m/take.wav"},
        {"take.wav", here + "/take.wav"},
        {"./take.wav", here + "/take.wav"},
        {"a//./b/../take.wav", here + "/a/b/../take.wav"},
        {"sub/", here + "/sub/"},
        {".", here},
        {"", here},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::AbsolutePath(c.path), c.absolute) << c.path;
}

TEST(FileUtils, TempSiblingGoesBeforeTheExtension)
{
    // ".tmp" goes before the last extension only, so "x.tar.gz" becomes "x.tar.tmp.gz" and the
    // name still ends in the same file type. A dot in a folder name does not count, with either
    // kind of separator.
    struct Case {
        std::string path, sibling;
    } cases[] = {
        {"/m/song.wav", "/m/song.tmp.wav"},
        {"/m/song", "/m/song.tmp"},
        {"/Users/a.b/song", "/Users/a.b/song.tmp"},
        {"C:\\Users\\a.b\\song", "C:\\Users\\a.b\\song.tmp"},
        {"/m/x.tar.gz", "/m/x.tar.tmp.gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::TempSiblingPath(c.path), c.sibling) << c.path;
}

TEST(FileUtils, UniquePathNumbersTakenNames)
{
    ScratchFolder dir;
    // A free name comes back unchanged. Numbering starts at 2, as the plain name counts as the
    // first.
    EXPECT_EQ(PN::UniquePath(dir / "take.wav"), dir / "take.wav");
    WriteFile(dir / "take.wav", "");
    EXPECT_EQ(PN::UniquePath(dir / "take.wav"), dir / "take 2.wav");
    WriteFile(dir / "take 2.wav", "");
    EXPECT_EQ(PN::UniquePath(dir / "take.wav"), dir / "take 3.wav");

    WriteFile(dir / "take", "");
    EXPECT_EQ(PN::UniquePath(dir / "take"), dir / "take 2");
    // A leading "." counts as the extension here: the number goes before it.
    WriteFile(dir / ".hidden", "");
    // This differs from PathWithoutExtension, which leaves a name like ".hidden" whole.
    EXPECT_EQ(PN::UniquePath(dir / ".hidden"), dir / " 2.hidden");
    // A "." in a folder name is not an extension.
    PN::MakeDir(dir / "a.b");
    WriteFile(dir / "a.b/song", "");
    EXPECT_EQ(PN::UniquePath(dir / "a.b/song"), dir / "a.b/song 2");
}

TEST(FileUtils, UniquePathNeverOffersAnUnreadableOrDanglingName)
{
    ScratchFolder dir;
    WriteFile(dir / "locked.wav", "");
    // With no permissions the file can't be opened, so a test by opening would take the name for
    // free.
    ASSERT_EQ(chmod((dir / "locked.wav").c_str(), 0), 0);
    EXPECT_EQ(PN::UniquePath(dir / "locked.wav"), dir / "locked 2.wav");
    // The link's target does not exist. A check that follows links finds nothing there, yet the
    // name itself is taken.
    ASSERT_EQ(symlink("nowhere", (dir / "link.wav").c_str()), 0);
    EXPECT_EQ(PN::UniquePath(dir / "link.wav"), dir / "link 2.wav");
}

TEST(FileUtils, UniquePathGivesNothingWhenEveryNumberIsTaken)
{
    ScratchFolder dir;
    WriteFile(dir / "full.wav", "");
    // Together with the plain name this takes all 999 candidates. The answer is then an empty
    // path, which callers have to check before they use it.
    for (int n = 2; n <= 999; ++n)
        WriteFile(dir / ("full " + std::to_string(n) + ".wav"), "");
    EXPECT_EQ(PN::UniquePath(dir / "full.wav"), "");
}

TEST(FileUtils, PathQueries)
{
    ScratchFolder dir;
    WriteFile(dir / "file", "12345");
    PN::MakeDir(dir / "sub");
    struct Case {
        std::string path;
        bool exists, directory, regular;
    } cases[] = {
        {dir / "file", true, false, true},
        {dir / "sub", true, true, false},
        {dir / "missing", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN::PathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(PN::IsDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(PN::IsRegularFile(c.path), c.regular) << c.path;
        // Holds for the folder as well: readable does not mean that it is a regular file.
        EXPECT_EQ(PN::IsReadable(c.path), c.exists) << c.path;
    }
    EXPECT_EQ(PN::FileSize(dir / "file"), 5);
    PN::ResizeFile(dir / "file", 3);
    EXPECT_EQ(PN::FileSize(dir / "file"), 3);
    try {
        PN::FileSize(dir / "missing");
        FAIL() << "no exception";
    } catch (const PN::SystemError& e) {
        // The context names the helper and the system call that failed; the code keeps the errno
        // value, so callers can tell a missing file from other errors.
        EXPECT_EQ(e.Context(), "FileSize, stat");
        EXPECT_EQ(e.Code(), ENOENT);
    }
}

TEST(FileUtils, MakeDirMakesOneLevelOnly)
{
    ScratchFolder dir;
    // The parent "a" does not exist yet, and it is not made along the way.
    EXPECT_THROW(PN::MakeDir(dir / "a/b"), PN::SystemError);
    PN::MakeDir(dir / "a");
    EXPECT_TRUE(PN::IsDirectory(dir / "a"));
    try {
        // A folder that is already there is an error, not a silent success, so callers that can
        // accept one have to look for EEXIST.
        PN::MakeDir(dir / "a");
        FAIL() << "no exception";
    } catch (const PN::SystemError& e) {
        EXPECT_EQ(e.Context(), "MakeDir, mkdir");
        EXPECT_EQ(e.Code(), EEXIST);
    }
    PN::MakeDir(dir / "a/b");
    WriteFile(dir / "a/b/f", "x");
    // Removes the folder itself too, with everything below it.
    PN::RemoveAllFiles(dir / "a");
    EXPECT_FALSE(PN::PathExists(dir / "a"));
}

TEST(FileUtils, CurrentDirectoryIsTheProcesses)
{
    // The process's folder goes back before the scratch folder is removed:
    // the tests after this one resolve relative paths against it.
    const std::filesystem::path before = std::filesystem::current_path();
    ScratchFolder dir;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(PN::CurrentDirectory(), dir.Path());
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(FileUtils, DirectoryListingGivesFullPathsAndFolders)
{
    ScratchFolder dir;
    WriteFile(dir / "a.wav", "");
    PN::MakeDir(dir / "sub");
    // A link to a folder is listed as a folder, a dangling one as a plain entry, and neither stops
    // the listing.
    ASSERT_EQ(symlink("sub", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    std::map<std::string, bool> seen;
    PN::DirectoryIterator it(dir.Path());
    std::string path;
    // `isAlias` starts as true, so the check in the loop passes only if Next really writes to it.
    bool isDirectory = false, isAlias = true;
    while (it.Next(path, isDirectory, isAlias)) {
        EXPECT_FALSE(isAlias);
        // emplace refuses a key it already has, so an entry that is listed twice fails here. The
        // map also makes the comparison independent of the order in which the folder is read.
        EXPECT_TRUE(seen.emplace(path, isDirectory).second) << path;
    }
    const std::map<std::string, bool> expected = {
        {dir / "a.wav", false}, {dir / "sub", true}, {dir / "link", true}, {dir / "dangling", false}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(it.Next(path, isDirectory));
    EXPECT_THROW(PN::DirectoryIterator(dir / "missing"), std::filesystem::filesystem_error);
}

// Copies from a file's position onto another's: a file with holes (made by
// truncate(1)) comes out equal to it byte for byte (cmp) with its holes kept,
// a copy from the middle lands at the target's position, and a pipe, which
// cannot seek, is copied to its end.
TEST(FileUtils, CopyFileContentsKeepsTheBytesAndTheHoles)
{
    ScratchFolder dir;
    const std::string sparse = dir / "sparse.bin";
    // Data, 64 MB of hole, data, and a hole at the end.
    WriteFile(sparse, std::string(5000, 'a'));
    ASSERT_EQ(PNTest::MakeFixture({"truncate", "-s", "64M", sparse}), "");
    {
        // Append mode writes behind the hole. The block closes the stream before truncate
        // lengthens the file again.
        std::ofstream append(sparse, std::ios::binary | std::ios::app);
        append << "middle";
        ASSERT_TRUE(append.flush()) << sparse;
    }
    ASSERT_EQ(PNTest::MakeFixture({"truncate", "-s", "+8M", sparse}), "");
    struct stat original;
    ASSERT_EQ(stat(sparse.c_str(), &original), 0);

    struct Case {
        const char* name;
        // Starting at 4000 leaves 1000 bytes of the first data, and the four-byte head puts them
        // at a different offset in the target. Data and holes therefore do not line up with the
        // source's blocks.
        off_t from;       // the source's position
        std::string head; // already in the target
    } cases[] = {{"whole", 0, ""}, {"from the middle onto a head", 4000, "head"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = dir / "copy.bin";
        WriteFile(copy, c.head);
        const int in = ::open(sparse.c_str(), O_RDONLY), out = ::open(copy.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ::lseek(in, c.from, SEEK_SET);
        ::lseek(out, 0, SEEK_END);
        EXPECT_EQ(PN::CopyFileContents(in, out, "copy"), uint64_t(original.st_size - c.from));
        // The source ends in a hole, so the position has to be moved past the last data to the
        // full length. Whatever the caller writes next then lands behind the copy.
        EXPECT_EQ(::lseek(out, 0, SEEK_CUR), off_t(c.head.size() + original.st_size - c.from)) << "the target's position";
        ::close(in);
        ::close(out);
        // The head, then the source from its position to its end: cmp skips the
        // head in the copy and the part before the position in the source.
        std::string head(c.head.size(), '\0');
        std::ifstream(copy, std::ios::binary).read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(PNTest::RunTool({"cmp", "-i", std::to_string(c.head.size()) + ":" + std::to_string(c.from), copy,
                                   sparse})
                      .exitCode,
                  0);
        struct stat copied;
        ASSERT_EQ(stat(copy.c_str(), &copied), 0);
        // st_blocks counts units of 512 bytes actually allocated. The file is about 72 MB long
        // with only a few thousand bytes of data, so the 16 MB bound leaves room for coarse
        // allocation and still catches a copy that was written out in full.
        EXPECT_LT(copied.st_blocks * 512, 16 << 20) << "the holes were written out";
    }

    // A pipe: copied as it comes.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Five bytes fit into the pipe's buffer, so this does not wait for a reader. The write end
    // must be closed before the copy starts, or the copy would wait for more data and never see
    // the end.
    ASSERT_EQ(::write(pipeEnds[1], "piped", 5), 5);
    ::close(pipeEnds[1]);
    const std::string fromPipe = dir / "pipe.bin";
    WriteFile(fromPipe, "");
    const int out = ::open(fromPipe.c_str(), O_WRONLY);
    EXPECT_EQ(PN::CopyFileContents(pipeEnds[0], out, "pipe"), 5u);
    ::close(out);
    ::close(pipeEnds[0]);
    EXPECT_EQ(PNTest::ReadFile(fromPipe), "piped");
}
