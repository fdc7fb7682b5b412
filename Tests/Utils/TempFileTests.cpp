/*
 * Checks how files are saved by writing a temporary file and moving it into place, and what is
 * left on disk when that succeeds, fails or is abandoned. A save claims a temporary sibling,
 * writes through its descriptor and hands it to ReplaceItem; dropping the last reference cleans up
 * whatever was not published. Most tests run the same steps for both kinds of claim, unnamed and
 * named, and then list the folder to show that nothing stray remains. The closing tests cover the
 * descriptor owner and the cache files. Cases that need files of other users run only as root.
 */
#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Support/Diagnostics.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"
#include "Support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <filesystem>
#include <sys/file.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using PNTest::FolderEntries;
using PNTest::ReadFile;
using PNTest::ScratchFolder;
using PNTest::WriteFile;

namespace {
// Reading the descriptor flags fails on a closed descriptor and changes nothing on an open one.
// The answer concerns the number only, so ask before another open can reuse it.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}
// Keeps the permission, set-id and sticky bits and masks out the file type. A path that cannot be
// examined gives 0, which matches none of the modes expected here.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

TEST(TempFile, MakeTempFileCreatesAPrivateEmptyFileInTheTemporaryFolder)
{
    ScratchFolder dir;
    const char* before = getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv may not survive the change of the
    // variable below.
    const std::string outside = before ? before : "(unset)";
    {
        const PNTest::ScopedEnv temporaryFolder("TMPDIR", dir.Path());
        std::set<std::string> made;
        for (int i = 0; i < 3; ++i) {
            const std::string path = PN::MakeTempFile();
            EXPECT_TRUE(PNTest::Matches(path, dir.Path() + "/tmp_[A-Za-z0-9]{6}")) << path;
            EXPECT_TRUE(PN::IsRegularFile(path));
            EXPECT_EQ(PN::FileSize(path), 0);
            EXPECT_EQ(ModeOf(path), 0600u);
            // The set merges equal paths, so a size of 3 after the loop means that no name came
            // twice.
            made.insert(path);
        }
        EXPECT_EQ(made.size(), 3u);
    }
    // The tests after this one see the temporary folder they started with.
    const char* after = getenv("TMPDIR");
    EXPECT_EQ(after ? after : "(unset)", outside);
}

TEST(TempFile, MakeTempFileReportsAFolderItCannotWrite)
{
    ScratchFolder dir;
    {
        const PNTest::ScopedEnv missing("TMPDIR", dir / "gone"); // not a folder: the default is used
        EXPECT_EQ(PN::TempPath(), "/tmp/");
    }
    // Without the write bit no file can be created in the folder, though it can still be entered
    // and listed.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    const PNTest::ScopedEnv unwritable("TMPDIR", dir.Path());
    // Root ignores the permission bits, so the attempt has to run without its privileges. The
    // lambda returns an empty string for the expected exception and a description of what happened
    // otherwise.
    PNTest::RunUnprivileged([]() -> std::string {
        try {
            PN::MakeTempFile();
            return "no exception";
        } catch (const PN::SystemError& e) {
            return e.Context() == "MakeTempFile(), mkstemp" ? "" : "the context is " + e.Context();
        }
    });
    // Gives the write permission back so that the scratch folder can be cleared away.
    chmod(dir.Path().c_str(), 0700);
}

TEST(TempFile, CleanerDeletesUnlessDisarmed)
{
    ScratchFolder dir;
    // The first three flags set up the case, the last two say what must remain. "disarmed" also
    // asks for the parent's removal, which shows that disarming cancels both deletions.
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
            // Two references share one cleaner. Resetting the first must leave the file alone; the
            // end of the block drops the second and triggers the deletion.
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
    // Removal of the parent was asked for here too, but the folder still holds the folders of
    // earlier cases and is not empty.
    EXPECT_TRUE(PN::IsDirectory(dir.Path()));
}

// The recognisable name of a temporary file of this process in `folder`.
PNTest::Pattern ClaimedName(const std::string& folder)
{
    // The name carries the process id, then eight letters or digits. The id is what later lets a
    // start tell a leftover from a live save.
    return PNTest::Pattern(folder + "/\\.peltrane-save\\." + std::to_string(getpid()) + "\\.[A-Za-z0-9]{8}\\.partial");
}

// Writes through the open descriptor and not by path, since an unnamed temporary file has no path
// to open.
void WriteThrough(const PN::TempFileCleanerPtr& temp, const std::string& bytes)
{
    PN::WriteFully(temp->file.FD(), bytes.data(), bytes.size(), temp->Name());
}

TEST(TempFile, ClaimedSiblingsAreNewOpenFilesOfTheirOwn)
{
    // Holding the claiming function as a pointer lets the same body run for both kinds.
    struct Case {
        const char* name;
        PN::TempFileCleanerPtr (*claim)(const std::string&);
        bool named; // false: no name until ReplaceItem gives it one
    } cases[] = {
        {"unnamed", PN::ClaimTempSibling, false},
        {"named", PN::ClaimNamedTempSibling, true},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        auto first = c.claim(dir / "song.wav");
        auto second = c.claim(dir / "song.wav");
        ASSERT_TRUE(first->file.Valid()) << c.name;
        EXPECT_EQ(first->destination, dir / "song.wav");
        WriteThrough(first, "mine");
        struct stat a, b;
        ASSERT_EQ(fstat(first->file.FD(), &a), 0);
        ASSERT_EQ(fstat(second->file.FD(), &b), 0);
        // Two claims for one destination must not share a file: four bytes went into the first,
        // and the second must still be empty.
        EXPECT_NE(a.st_ino, b.st_ino) << c.name;
        EXPECT_EQ(a.st_size, 4);
        EXPECT_EQ(b.st_size, 0);
        if (c.named) {
            EXPECT_TRUE(ClaimedName(dir.Path()).Match(first->path)) << first->path;
            EXPECT_NE(first->path, second->path);
            EXPECT_EQ(ReadFile(first->path), "mine");
            // These are the two temporary files themselves; the destination was never created.
            EXPECT_EQ(FolderEntries(dir.Path()).size(), 2u);
        } else {
            EXPECT_EQ(first->path, "");
            EXPECT_EQ(first->Name(), dir / "song.wav (unfinished)");
            EXPECT_TRUE(FolderEntries(dir.Path()).empty()) << "an unfinished file has no name";
        }
        // Neither file was published, so dropping the claims has to remove the named ones and
        // leave the folder empty in both cases.
        first.reset();
        second.reset();
        EXPECT_TRUE(FolderEntries(dir.Path()).empty()) << c.name;
    }
}

TEST(TempFile, ClaimingNamesTheFolderItCannotWrite)
{
    ScratchFolder dir;
    for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
        try {
            claim(dir / "missing/song.wav");
            FAIL() << "no exception";
        } catch (const PN::SystemError& e) {
            // The folder in the path does not exist, so both kinds fail with ENOENT, and the
            // message must say which folder was meant.
            EXPECT_EQ(e.Code(), ENOENT);
            EXPECT_NE(e.Context().find(dir / "missing"), std::string::npos) << e.Context();
        }
    }
}

TEST(TempFile, OnlyAbandonedTemporaryFilesOfThisProgramAreRemoved)
{
    ScratchFolder dir;
    const std::string gone = std::to_string(PNTest::GonePid());
    const std::string ours = ".peltrane-save." + gone + ".Ab12Cd34.partial";
    // A file is removed only if everything fits: the exact name pattern, a process that has ended,
    // no held lock and a regular file. The entries below break one condition or another; for
    // instance, "Ab12Cd3" has seven characters in place of eight, and "0" before the process id is
    // not how the program writes numbers.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {ours, true},                                            // left by a killed save
        {".peltrane-save." + gone + ".held0000.partial", false}, // its lock is held: a live save
        {".peltrane-save.1.Ab12Cd34.partial", false},            // its process lives
        // The user's own files, whatever they look like.
        {"mix.tmp-backup.wav", false},
        {"mix.tmp-Final2.wav", false},
        {"mix.tmp-notes1.wav", false},
        {"mix.tmp-Ab12Cd.wav", false},
        {"peltrane-save." + gone + ".Ab12Cd34.partial", false},
        {".peltrane-save." + gone + ".Ab12Cd3.partial", false},
        {".peltrane-save." + gone + ".Ab_2Cd34.partial", false},
        {".peltrane-save.0" + gone + ".Ab12Cd34.partial", false},
        {".peltrane-save." + gone + ".Ab12Cd34.partial.wav", false},
        {".peltrane-save.x" + gone + ".Ab12Cd34.partial", false},
        {".peltrane-save." + gone + ".link0000.partial", false},   // a link, even to a file of ours
        {".peltrane-save." + gone + ".folder00.partial", false},   // not a regular file
    };
    // The link and the folder are created separately below; writing them here would put regular
    // files under their names.
    for (const Case& c : cases)
        if (c.name.find("link0000") == std::string::npos && c.name.find("folder00") == std::string::npos)
            WriteFile(dir / c.name, "partial");
    ASSERT_EQ(symlink((dir / "mix.tmp-backup.wav").c_str(),
                      (dir / (".peltrane-save." + gone + ".link0000.partial")).c_str()), 0);
    PN::MakeDir(dir / (".peltrane-save." + gone + ".folder00.partial"));
    // The handle must stay alive until the end of the test, because closing it would drop the lock
    // that marks this file as belonging to a live save.
    PN::FDHandle held((dir / (".peltrane-save." + gone + ".held0000.partial")).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held.FD(), LOCK_SH), 0);

    // Only the first entry qualifies, hence 1.
    EXPECT_EQ(PN::RemoveAbandonedTempFiles(dir.Path()), 1);
    for (const Case& c : cases) {
        EXPECT_NE(PN::PathExists(dir / c.name), c.removed) << c.name;
        // IsTempFileName judges the name alone, so the locked file, the one of a live process, the
        // link and the folder all count as matches although they are not removed. The searches
        // pick out the entries whose names are malformed.
        EXPECT_EQ(PN::IsTempFileName(c.name), c.name.rfind(".peltrane-save.", 0) == 0 &&
                                                  c.name.find("Ab12Cd3.") == std::string::npos &&
                                                  c.name.find("Ab_2") == std::string::npos &&
                                                  c.name.find(".0") == std::string::npos &&
                                                  c.name.find(".x") == std::string::npos &&
                                                  c.name.find(".wav") == std::string::npos)
            << c.name;
    }
    long pid = 0;
    // The optional second argument receives the process id taken from the name.
    EXPECT_TRUE(PN::IsTempFileName(ours, &pid));
    EXPECT_EQ(std::to_string(pid), gone);

    // Claiming for a destination in the folder does the same, and a live
    // claim is never taken for a leftover.
    WriteFile(dir / ours, "partial");
    // The claim itself clears the leftover just written in the destination's folder, without a
    // separate call.
    auto claimed = PN::ClaimNamedTempSibling(dir / "mix.wav");
    EXPECT_FALSE(PN::PathExists(dir / ours));
    // The claimed file carries the id of this running process, so nothing qualifies for removal.
    EXPECT_EQ(PN::RemoveAbandonedTempFiles(dir.Path()), 0);
    EXPECT_TRUE(PN::PathExists(claimed->path));
}

TEST(TempFile, CleanerLeavesAFileThatTookOverTheName)
{
    ScratchFolder dir;
    auto temp = PN::ClaimNamedTempSibling(dir / "song.wav");
    const std::string path = temp->path;
    // The claimed file lives on as "moved" while its old name is free for another file. The
    // cleaner has to recognise its file by more than the path, or it would delete the stranger's.
    ASSERT_EQ(rename(path.c_str(), (dir / "moved").c_str()), 0);
    WriteFile(path, "someone else's");
    temp.reset();
    EXPECT_EQ(ReadFile(path), "someone else's");
}

TEST(TempFile, ReplaceItemMovesTheFileIntoPlace)
{
    for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
        ScratchFolder dir;
        // Onto an existing file: its permission bits stay.
        WriteFile(dir / "song.wav", "old");
        // 0640 differs from the mode a newly created file usually gets, so finding it afterwards
        // shows that it was carried over from the old file.
        ASSERT_EQ(chmod((dir / "song.wav").c_str(), 0640), 0);
        auto temp = claim(dir / "song.wav");
        WriteThrough(temp, "new");
        EXPECT_TRUE(PN::ReplaceItem(dir / "song.wav", temp));
        // Once published, the file is no longer temporary. A cleaner still armed might delete
        // something at a name it no longer owns.
        EXPECT_FALSE(temp->armed);
        EXPECT_EQ(ReadFile(dir / "song.wav"), "new");
        EXPECT_EQ(ModeOf(dir / "song.wav"), 0640u);
        temp.reset(); // finds nothing to delete
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"song.wav"});

        // Onto a missing destination: a plain rename.
        auto fresh = claim(dir / "new.wav");
        WriteThrough(fresh, "fresh");
        EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", fresh));
        EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");

        // Equal paths: nothing to do.
        auto same = PN::MakeTempFileCleaner(dir / "new.wav", false);
        // This cleaner points at the finished file itself; left armed, it would delete it when
        // dropped.
        same->Disarm();
        EXPECT_TRUE(PN::ReplaceItem(dir / "new.wav", same));
        EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");
    }

    // A claimed name that now leads elsewhere is not published.
    ScratchFolder dir;
    WriteFile(dir / "new.wav", "fresh");
    auto lost = PN::ClaimNamedTempSibling(dir / "new.wav");
    WriteThrough(lost, "ours");
    // The claim's descriptor still leads to the file with "ours", but its name now belongs to a
    // file with other contents. Renaming by path alone would publish "theirs".
    ASSERT_EQ(unlink(lost->path.c_str()), 0);
    WriteFile(lost->path, "theirs");
    // The capture only keeps the failure message out of the test output; its text is not checked
    // here.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PN::ReplaceItem(dir / "new.wav", lost));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(dir / "new.wav"), "fresh");
}

TEST(TempFile, FailedReplaceReportsAndLeavesTheTemporaryFile)
{
    for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
        ScratchFolder dir;
        auto temp = claim(dir / "x.wav");
        WriteThrough(temp, "data");
        testing::internal::CaptureStdout();
        // The claim succeeded in an existing folder, so the failure comes from the move into the
        // missing one.
        EXPECT_FALSE(PN::ReplaceItem(dir / "missing-folder/x.wav", temp));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("rename: ", 0), 0u) << out;
        EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
        // The file was not published, so the cleaner must stay armed; the reset below then removes
        // it.
        EXPECT_TRUE(temp->armed);
        temp.reset();
        EXPECT_TRUE(FolderEntries(dir.Path()).empty());
    }
}

// Replacing a file must not lose what the user set on it: refused while it
// is marked read-only (judged from the mode bits, so also when the tests run
// as root) or while other names share it.
TEST(TempFile, ReadOnlyAndHardLinkedDestinationsAreRefused)
{
    // Read-only is judged by the owner's write bit alone: 0466 is refused although group and
    // others may write. The save goes ahead for 0644, whoever owns the file.
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner; // owned by another user (needs root to set up)
        bool hardLink;
        const char* refusal; // null: the save goes ahead
    } cases[] = {
        {"own, read-only", 0444, false, false, "is read-only"},
        {"own, writable by others only", 0466, false, false, "is read-only"},
        {"own, writable", 0644, false, false, nullptr},
        {"another's, read-only", 0444, true, false, "is read-only"},
        {"another's, writable by its owner", 0644, true, false, nullptr},
        {"with a second name", 0644, false, true, "has 1 other name(s) (hard links)"},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root, so these entries are passed over otherwise.
        if (c.otherOwner && geteuid() != 0)
            continue;
        ScratchFolder dir;
        const std::string path = dir / "song.wav";
        WriteFile(path, "old");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
        }
        if (c.hardLink) {
            ASSERT_EQ(link(path.c_str(), (dir / "other name.wav").c_str()), 0);
        }
        // Both kinds of claim run on the same file in turn. After a refusal it still holds "old";
        // after a save the second claim replaces the result of the first.
        for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
            try {
                auto temp = claim(path);
                WriteThrough(temp, "new");
                EXPECT_TRUE(PN::ReplaceItem(path, temp)) << c.name;
                // Reaching this line means that neither the claim nor the replacement was refused,
                // which is right only for entries without a refusal text.
                EXPECT_FALSE(c.refusal) << c.name << ": not refused";
            } catch (const PN::DestinationRefused& e) {
                ASSERT_TRUE(c.refusal) << c.name << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find("'" + path + "' " + c.refusal), std::string::npos) << e.what();
                EXPECT_EQ(ReadFile(path), "old") << c.name;
            }
        }
        // One name, or two with the hard link: a refused save must leave no temporary file behind.
        EXPECT_EQ(FolderEntries(dir.Path()).size(), c.hardLink ? 2u : 1u) << c.name;
    }
}

// A save puts a regular file under the destination's name: a pipe, a
// device, a socket or a folder there is refused, whether it was there when
// the save began or came meanwhile, and stays what it was.
TEST(TempFile, DestinationsThatAreNoRegularFileAreRefused)
{
    struct Case {
        const char* name;
        const char* refusal;
        bool needsRoot;
        bool byLink;      // saved through a symbolic link to it
        bool afterClaim;  // it replaced a regular file after the claim
    } cases[] = {
        {"pipe", "is a named pipe (FIFO), not a regular file", false, false, false},
        {"folder", "is a folder, not a regular file", false, false, false},
        {"socket", "is a socket, not a regular file", false, false, false},
        {"device", "is a character device, not a regular file", true, false, false},
        {"pipe", "is a named pipe (FIFO), not a regular file", false, true, false},
        {"pipe", "is a named pipe (FIFO), not a regular file", false, false, true},
    };
    for (const Case& c : cases) {
        // Creating a device node needs root.
        if (c.needsRoot && geteuid() != 0)
            continue;
        // Three entries share the name "pipe", so the failure messages need the way the
        // destination was reached as well.
        const std::string what = std::string(c.name) + (c.byLink ? ", through a link" : "") +
                                 (c.afterClaim ? ", after the claim" : "");
        for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
            ScratchFolder dir;
            const std::string node = dir / "out.wav";
            // Creates the node of the kind named by the case. It is a lambda because it runs
            // either before the claim or after it.
            auto make = [&] {
                const std::string kind = c.name;
                if (kind == "pipe") {
                    ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
                }
                if (kind == "folder")
                    PN::MakeDir(node);
                if (kind == "device") {
                    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                }
                if (kind == "socket") {
                    // Binding creates the socket's name in the folder. The name stays when the
                    // handle closes its descriptor at the end of this block, so the node is there
                    // for the save to meet.
                    PN::FDHandle server(socket(AF_UNIX, SOCK_STREAM, 0));
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    // Strictly smaller, so that the zeroed address keeps a terminating null after
                    // the copied path.
                    ASSERT_LT(node.size(), sizeof address.sun_path);
                    std::copy(node.begin(), node.end(), address.sun_path);
                    ASSERT_EQ(bind(server.FD(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                }
            };
            const std::string saved = c.byLink ? dir / "link.wav" : node;
            if (c.byLink) {
                // The target is relative to the folder holding the link, so it leads to the node
                // beside it.
                ASSERT_EQ(symlink("out.wav", saved.c_str()), 0);
            }
            if (c.afterClaim)
                WriteFile(node, "old");
            else
                make();
            struct stat before;
            // With a late replacement the node does not exist yet; its status is then taken after
            // the swap below.
            if (!c.afterClaim) {
                ASSERT_EQ(lstat(node.c_str(), &before), 0);
            }
            try {
                auto temp = claim(saved);
                // A node that was there from the start must make the claim throw, so going past it
                // is right only for the late replacement.
                ASSERT_TRUE(c.afterClaim) << what << ": not refused";
                WriteThrough(temp, "new");
                // Swaps the regular file for the special node between the claim and ReplaceItem,
                // so the check at the claim alone cannot catch it.
                ASSERT_EQ(unlink(node.c_str()), 0);
                make();
                ASSERT_EQ(lstat(node.c_str(), &before), 0);
                testing::internal::CaptureStdout();
                // Cleared first, so that the EEXIST seen below comes from ReplaceItem and not from
                // an earlier call.
                errno = 0;
                EXPECT_FALSE(PN::ReplaceItem(saved, temp)) << what;
                EXPECT_EQ(errno, EEXIST) << what;
                const std::string out = testing::internal::GetCapturedStdout();
                // The message names the node itself, even when the save went through a link. A
                // late refusal is printed and reported as false, while one at the claim is thrown.
                EXPECT_NE(out.find("'" + node + "' " + c.refusal), std::string::npos) << out;
            } catch (const PN::DestinationRefused& e) {
                EXPECT_FALSE(c.afterClaim) << what << ": refused at the claim";
                EXPECT_EQ(e.Code(), EEXIST) << what;
                EXPECT_NE(std::string(e.what()).find("'" + node + "' " + c.refusal), std::string::npos) << e.what();
            }
            struct stat after;
            ASSERT_EQ(lstat(node.c_str(), &after), 0) << what;
            // The same inode and the same type show that the node was neither replaced nor
            // recreated.
            EXPECT_EQ(after.st_ino, before.st_ino) << what << ": replaced";
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << what;
            EXPECT_EQ(FolderEntries(dir.Path()).size(), c.byLink ? 2u : 1u) << what;
        }
    }
}

// The new file takes the destination's owner and group, or the save is
// refused: as another user, replacing a world-writable file would make it
// that user's. Root gives the new file away; another user runs in a child
// process of its own (the ids cannot be taken back).
TEST(TempFile, AFileWhoseOwnerCannotBeKeptIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of other users";
    }
    // Plain numeric ids are enough for chown and setresuid; no accounts with these numbers need to
    // exist.
    constexpr uid_t kSaver = 65534, kOther = 12345;
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        bool asSaver;        // else as root
        const char* refusal; // null: saved, owner and group kept
    } cases[] = {
        {"another's, saved by root", kOther, kOther, false, nullptr},
        {"another's, saved by a user", kOther, kOther, true, "belongs to another user (12345)"},
        {"the user's own", kSaver, kSaver, true, nullptr},
        {"the user's own, in a group not theirs", kSaver, kOther, true, "is in the group 12345"},
    };
    for (const Case& c : cases) {
        for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
            ScratchFolder dir;
            // Open to everyone, so that the saver may create its temporary file in a folder made
            // by root.
            ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
            const std::string path = dir / "take.wav";
            WriteFile(path, "old");
            ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
            // Everyone may write to the file, so a refusal can only be about its owner or group
            // and not about access.
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            const std::string refusal = c.refusal ? "'" + path + "' " + c.refusal : "";
            // 0: as the case says; the exit status of the child otherwise.
            const auto save = [&]() -> int {
                // A status of 1 means that the claim went through although a refusal was due, 2
                // that the replacement failed, 3 an unexpected or differently worded refusal, and
                // 4 some other exception. A refusal counts only with EPERM and with the message
                // beginning as given.
                try {
                    auto temp = claim(path);
                    if (c.refusal)
                        return 1;
                    WriteThrough(temp, "new");
                    return PN::ReplaceItem(path, temp) ? 0 : 2;
                } catch (const PN::DestinationRefused& e) {
                    return c.refusal && e.Code() == EPERM && std::string(e.what()).find(refusal) == 0 ? 0 : 3;
                } catch (const std::exception&) {
                    return 4;
                }
            };
            int result = 0;
            if (!c.asSaver) {
                result = save();
            } else {
                const pid_t child = fork();
                if (child == 0) {
                    // The order matters: once the user id is given up, the process may no longer
                    // change its groups. Clearing the supplementary groups also makes sure that
                    // the saver is not a member of group 12345.
                    if (setgroups(0, nullptr) != 0 || setresgid(kSaver, kSaver, kSaver) != 0 ||
                        setresuid(kSaver, kSaver, kSaver) != 0)
                        _exit(5);
                    // Leaves without unwinding, so the child neither removes the scratch folder it
                    // shares with the parent nor carries on with the remaining tests.
                    _exit(save());
                }
                result = PNTest::WaitForTool(child);
            }
            EXPECT_EQ(result, 0) << c.name;
            // Checked after refusals as well as saves: in both cases owner, group and mode must be
            // those set up above, and only the contents tell whether the save went ahead.
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, c.owner) << c.name;
            EXPECT_EQ(status.st_gid, c.group) << c.name;
            EXPECT_EQ(status.st_mode & 07777, 0666u) << c.name;
            EXPECT_EQ(ReadFile(path), c.refusal ? "old" : "new") << c.name;
            EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"take.wav"}) << c.name;
        }
    }
}

// While a save's temporary file has a name, a record holds its folder; a
// start finds the records of saves whose process ended and tidies their
// folders, and leaves records of live saves and files that are no records.
TEST(TempFile, PendingSavesAreRecordedAndTheirLeftoversRemovedAtStart)
{
    ScratchFolder home, work;
    const std::string records = home / "Peltrane/PendingSaves";
    const std::string gone = std::to_string(PNTest::GonePid());
    const std::string leftover = ".peltrane-save." + gone + ".Ab12Cd34.partial";
    PN::MakeDir(home / "Peltrane");
    PN::MakeDir(records);
    // The process id in the record's name decides whether it is stale. Each leftover carries the
    // id of an ended process, so the one in "live" survives only because the record pointing to
    // its folder belongs to a running process.
    struct Case {
        std::string record; // its name in the records folder
        std::string folder; // what it holds
        bool removed;       // the record, and the leftover in its folder
    } cases[] = {
        {gone + ".Zz99Yy88.pending", work / "killed", true},
        {"1.Zz99Yy88.pending", work / "live", false}, // its process lives
        {gone + ".Zz99Yy77.pending", "relative", true}, // only absolute folders are tidied
        {"notes.pending", work / "notes", false},
    };
    for (const Case& c : cases) {
        // The relative entry gets no folder; only its record is written.
        if (c.folder[0] == '/') {
            PN::MakeDir(c.folder);
            WriteFile(c.folder + "/" + leftover, "partial");
            WriteFile(c.folder + "/take.wav", "the user's");
        }
        WriteFile(records + "/" + c.record, c.folder);
    }
    // The result counts the temporary files removed and not the records: two records go, but only
    // the folder "killed" had a leftover to clear.
    EXPECT_EQ(PN::TrackPendingSaves(records), 1);
    for (const Case& c : cases) {
        EXPECT_NE(PN::PathExists(records + "/" + c.record), c.removed) << c.record;
        if (c.folder[0] == '/') {
            // Of the folders made here, only "killed" loses its leftover. The user's own file
            // beside it must survive everywhere.
            EXPECT_NE(PN::PathExists(c.folder + "/" + leftover), c.removed && c.folder == work / "killed") << c.record;
            EXPECT_EQ(ReadFile(c.folder + "/take.wav"), "the user's");
        }
    }
    // Clears away the records that were kept, so that the counts below start from an empty folder.
    for (const Case& c : cases)
        unlink((records + "/" + c.record).c_str());

    // From now on a named temporary file has a record of its folder for as
    // long as it has its name.
    for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
        auto temp = claim(work / "take.wav");
        // An empty path marks the unnamed kind. It leaves no name behind if the process dies, so
        // it needs no record.
        const bool named = !temp->path.empty();
        ASSERT_EQ(FolderEntries(records).size(), named ? 1u : 0u);
        if (named) {
            // The record holds just the path of the folder, the same form as the records written
            // by hand above.
            EXPECT_EQ(ReadFile(records + "/" + FolderEntries(records).front()), work.Path());
        }
        WriteThrough(temp, "new");
        EXPECT_TRUE(PN::ReplaceItem(work / "take.wav", temp));
        EXPECT_TRUE(FolderEntries(records).empty()) << "the record outlived the rename";
        // The second way for the name to end: the claim is dropped without being published, and
        // the record must go with the file.
        auto dropped = claim(work / "other.wav");
        dropped.reset();
        EXPECT_TRUE(FolderEntries(records).empty()) << "the record outlived the file";
    }
    // An empty path turns the recording off again. The setting outlasts the call, so later tests
    // depend on this too.
    PN::TrackPendingSaves("");
    auto untracked = PN::ClaimNamedTempSibling(work / "take.wav");
    EXPECT_TRUE(FolderEntries(records).empty());
}

TEST(TempFile, ASaveThroughASymbolicLinkReplacesTheFileItLeadsTo)
{
    // Link targets are relative to the folder of the link, so "../real/song.wav" seen from "lib"
    // is the file in "real". With two links the first leads to the second and only that one to the
    // file.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // at, leading to
        const char* saved;                                      // the path saved
    } cases[] = {
        {"relative", {{"lib/song.wav", "../real/song.wav"}}, "lib/song.wav"},
        {"two links", {{"lib/song.wav", "other.wav"}, {"lib/other.wav", "../real/song.wav"}}, "lib/song.wav"},
        {"dangling: the file it names is made", {{"lib/song.wav", "../real/song.wav"}}, "lib/song.wav"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        PN::MakeDir(dir / "lib");
        PN::MakeDir(dir / "real");
        // The case is recognised by its text, so the word "dangling" in the name has an effect.
        const bool dangling = std::string(c.name).find("dangling") != std::string::npos;
        if (!dangling) {
            WriteFile(dir / "real/song.wav", "old");
            ASSERT_EQ(chmod((dir / "real/song.wav").c_str(), 0640), 0);
        }
        for (const auto& [at, target] : c.links)
            ASSERT_EQ(symlink(target.c_str(), (dir / at).c_str()), 0);
        // Both kinds save through the same link in turn. In the dangling case the first save
        // creates the file and the second replaces it.
        for (auto claim : {PN::ClaimTempSibling, PN::ClaimNamedTempSibling}) {
            auto temp = claim(dir / c.saved);
            // The destination is the link's folder joined with the target as written; the ".." is
            // kept and not folded away.
            EXPECT_EQ(temp->destination, dir / "lib/../real/song.wav") << c.name;
            WriteThrough(temp, "new");
            ASSERT_TRUE(PN::ReplaceItem(dir / c.saved, temp)) << c.name;
        }
        struct stat status;
        for (const auto& link : c.links) {
            // lstat looks at the link itself, where stat would follow it and report the file.
            ASSERT_EQ(lstat((dir / link.first).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << c.name << ": the link stays a link";
        }
        EXPECT_EQ(ReadFile(dir / "real/song.wav"), "new") << c.name;
        // A dangling link had no file before, so there is no earlier mode to compare with.
        if (!dangling) {
            EXPECT_EQ(ModeOf(dir / "real/song.wav"), 0640u) << c.name;
        }
        // The folder of the real file holds that file alone, and the check below finds nothing but
        // links in "lib", so no temporary file is left in either.
        EXPECT_EQ(FolderEntries(dir / "real"), std::vector<std::string>{"song.wav"}) << c.name;
        EXPECT_EQ(FolderEntries(dir / "lib").size(), c.links.size()) << c.name;
    }
}

TEST(TempFile, ReplaceItemCrossesFileSystems)
{
    ScratchFolder dir;
    struct stat a, b;
    // A rename cannot cross file systems, so the move has to copy the contents. With both folders
    // on one device that path would not be taken.
    if (stat("/dev/shm", &b) != 0 || stat(dir.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    }
    char pattern[] = "/dev/shm/pn-test-XXXXXX";
    // Fills in the trailing X characters, so from here on the array holds the real path.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "moved", 5), 5);
    close(fd);
    // This cleaner is made from a path alone, unlike the claims above, which come with an open
    // file beside the destination.
    auto temp = PN::MakeTempFileCleaner(pattern, false);
    WriteFile(dir / "dest", "old");
    EXPECT_TRUE(PN::ReplaceItem(dir / "dest", temp));
    EXPECT_EQ(ReadFile(dir / "dest"), "moved");
    // A move must also remove the source, which a rename would have done by itself.
    EXPECT_FALSE(PN::PathExists(pattern));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no copy left behind";
}

TEST(FDHandle, OwnsOneDescriptor)
{
    ScratchFolder dir;
    WriteFile(dir / "f", "x");
    // Opening the file twice gives two independent descriptors, so the checks can tell which of
    // them was closed.
    PN::FDHandle a((dir / "f").c_str(), O_RDONLY);
    PN::FDHandle b((dir / "f").c_str(), O_RDONLY);
    const int fdA = a.FD(), fdB = b.FD();
    b = std::move(a); // closes b's own descriptor first
    // Nothing has been opened since the move, so the old number cannot have been reused and must
    // read as closed.
    EXPECT_FALSE(IsOpen(fdB));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.FD(), fdA);
    {
        // Move construction empties the source in the same way. The end of the block closes the
        // descriptor through its last owner.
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
        // The handle throws from its constructor, so no half-made object exists; the error carries
        // both the failing step and the system's code.
        EXPECT_EQ(e.Context(), "FDHandle::FDHandle open()");
        EXPECT_EQ(e.Code(), ENOENT);
    }
}

TEST(CacheFolder, CacheFilesAreNewAndDistinct)
{
    ScratchFolder dir;
    // Until a folder is set, the cache goes to the temporary folder. This needs that nothing in
    // the same process has set one earlier.
    EXPECT_EQ(PN::CacheFolder(), PN::TempPath());
    PN::SetCacheFolder(dir.Path());
    EXPECT_EQ(PN::CacheFolder(), dir.Path());
    int fd1 = -1, fd2 = -1;
    const std::string one = PN::MakeCacheFile("SoundCache", fd1);
    const std::string two = PN::MakeCacheFile("SoundCache", fd2);
    // The calls return raw descriptors that the caller has to close. The handles take them over,
    // while fd1 and fd2 stay usable as plain numbers.
    PN::FDHandle h1(fd1), h2(fd2);
    EXPECT_NE(one, two);
    EXPECT_NE(fd1, fd2);
    // The name is the given prefix, an underscore, six capital letters and then six letters or
    // digits.
    EXPECT_TRUE(PNTest::Matches(one, dir.Path() + "/SoundCache_[A-Z]{6}[A-Za-z0-9]{6}")) << one;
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
    // On failure the output argument keeps its value, so the caller has no descriptor to close.
    EXPECT_EQ(fd3, -1);
}
