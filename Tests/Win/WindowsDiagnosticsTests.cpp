/*
 * Checks the Windows-style diagnostics: names for clipboard formats and messages, the printed
 * character-format mask, the file-in-use probe and the text of system errors. The tests share no
 * state and run in any order. Most walk a table of cases and name the case in the failure text;
 * the lock test also takes real locks on a scratch file.
 */
#include "Win/WindowsDiagnostics.h"

#include "Support/Diagnostics.h"
#include "Utils/SystemError.h"

#include <fcntl.h>
#include <sys/file.h>

TEST(WindowsDiagnostics, NamesOfNumbers)
{
    // One number is looked up in both tables because the ranges overlap: 1 is CF_TEXT as a format
    // and WM_CREATE as a message. A number known to one table must still give "Unknown" in the
    // other, as 18 does.
    struct Case {
        unsigned int code;
        const char* clipboard;
        const char* message;
    } cases[] = {
        {0, "Unknown", "WM_NULL"},
        {1, "CF_TEXT", "WM_CREATE"},
        {13, "CF_UNICODETEXT", "WM_GETTEXT"},
        {17, "CF_DIBV5", "WM_QUERYENDSESSION"}, {0x19, "Unknown", "Unknown"},
        {18, "Unknown", "WM_QUIT"},
        {0x8E, "CF_DSPENHMETAFILE", "Unknown"},
        {0x10F, "Unknown", "WM_IME_KEYLAST"},
        {0x20E, "Unknown", "WM_MOUSELAST"},
        {0x3FF, "CF_GDIOBJLAST", "Unknown"},
        {1024, "Unknown", "WM_USER"},
        {1076, "Unknown", "EM_EXGETSEL"},
        {0xC123, "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(PN::ClipboardFormatName(static_cast<int>(c.code)), c.clipboard) << c.code;
        EXPECT_STREQ(PN::WindowsMessageName(c.code), c.message) << c.code;
    }
}

TEST(WindowsDiagnostics, CharFormatMaskPrintsInTestOrder)
{
    // A bit can print more than one name, and the order is not that of the bits: 0x10 prints
    // CFE_PROTECTED and CFM_PROTECTED, with CFM_FACE from 0x20000000 between them.
    struct Case {
        int mask;
        std::string printed;
    } cases[] = {
        {0, ""},
        {0x1, "CFM_BOLD\nCFM_BOLD\n"},
        {0x10 | 0x20000000, "CFE_PROTECTED\nCFM_FACE\nCFM_PROTECTED\n"},
        {static_cast<int>(0x80000000u), "CFM_SIZE\n"},
    };
    for (const auto& c : cases) {
        PNTest::CoutCapture out;
        PN::PrintCharFormatMask(c.mask);
        EXPECT_EQ(out.Text(), c.printed) << c.mask;
    }
}

TEST(WindowsDiagnostics, FileInUseWhileAnotherDescriptionHoldsALock)
{
    PNTest::ScratchFolder dir;
    const std::string path = dir / "lock";
    PNTest::WriteFile(path, "");
    // An unlocked file and a missing one both count as not in use.
    EXPECT_FALSE(PN::IsFileInUse(path));
    EXPECT_FALSE(PN::IsFileInUse(dir / "missing"));

    struct Case {
        const char* how;
        std::function<bool(int)> lock;
    } cases[] = {
        {"byte-range lock", [](int fd) {
             // This lock belongs to the open file description, not the process, so a probe that
             // opens the file again in this same process can run into it. An ordinary F_SETLK lock
             // would not conflict within its own process. The zeroed struct matters too, as l_pid
             // must be 0 for this command.
             struct flock l {};
             l.l_type = F_WRLCK;
             l.l_start = 0;
             l.l_len = 1;
             return fcntl(fd, F_OFD_SETLK, &l) == 0;
         }},
        {"whole-file lock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }},
    };
    for (const auto& c : cases) {
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_TRUE(c.lock(fd)) << c.how;
        EXPECT_TRUE(PN::IsFileInUse(path)) << c.how;
        // No other descriptor shares this description, so closing it releases either kind of lock.
        close(fd);
        EXPECT_FALSE(PN::IsFileInUse(path)) << c.how << " released";
    }
}

TEST(WindowsDiagnostics, ErrorTextNamesContextCodeAndSystemMessage)
{
    EXPECT_STREQ(PN::WindowsError("CreateSessionFolder, LockFile", EAGAIN).what(),
                 "CreateSessionFolder, LockFile: error 11, Resource temporarily unavailable");
    // With an empty context the separating colon goes as well.
    EXPECT_STREQ(PN::WindowsError("", ENOENT).what(), "error 2, No such file or directory");
}
