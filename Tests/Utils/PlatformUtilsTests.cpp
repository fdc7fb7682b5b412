/*
 * Checks the helpers that tell the program about its host: its own folder, its data folder, the
 * processor, the local address and whether it is the active application. Where an answer depends
 * on the machine, the rule is first tried on a table of fixed inputs, and the live call is then
 * compared with that rule applied to what the system reports. The folder tests work in scratch
 * folders, and the XDG test steers the lookup through environment variables of this process.
 */
#include "Utils/ApplicationActive.h"
#include "Utils/FileUtils.h"
#include "Utils/PlatformUtils.h"
#include "Utils/SystemError.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using PNTest::RunTool;
using PNTest::ScratchFolder;
using PNTest::WriteFile;

TEST(PlatformUtils, ProgramDirectoryRule)
{
    // The "/.." is added for a last folder spelled exactly "bin", so "binaries" and "Bin" stay as
    // they are. It is left unresolved: /opt/app/bin/peltrane gives /opt/app/bin/.. and not
    // /opt/app.
    struct Case {
        std::string exe, folder;
    } cases[] = {
        {"/opt/app/bin/peltrane", "/opt/app/bin/.."},
        {"/opt/app/peltrane", "/opt/app"},
        {"/opt/binaries/peltrane", "/opt/binaries"},
        {"/opt/Bin/peltrane", "/opt/Bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::ProgramDirectoryFor(c.exe), c.folder) << c.exe;

    // This test program's own folder.
    const std::string self = PN_BINARY_DIR "/Tests/Utils";
    EXPECT_EQ(PN::ProgramDirectory(), self);
}

TEST(PlatformUtils, ScmDirectoryNeedsAFolder)
{
    ScratchFolder dir;
    EXPECT_EQ(PN::ScmDirectoryFor(dir.Path()), dir.Path());
    WriteFile(dir / "scm", "a file does not count");
    EXPECT_EQ(PN::ScmDirectoryFor(dir.Path()), dir.Path());
    ScratchFolder other;
    PN::MakeDir(other / "scm");
    EXPECT_EQ(PN::ScmDirectoryFor(other.Path()), other / "scm");
}

TEST(PlatformUtils, AppSupportFolderFollowsXDG)
{
    ScratchFolder dir;
    setenv("XDG_DATA_HOME", (dir / "data/deep").c_str(), 1);
    // The call creates the folder as well as naming it, including the missing parent "data".
    EXPECT_EQ(PN::AppSupportFolder(), dir / "data/deep");
    EXPECT_TRUE(PN::IsDirectory(dir / "data/deep"));
    struct stat st;
    ASSERT_EQ(stat((dir / "data/deep").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A relative XDG_DATA_HOME is passed over, and the path is built from HOME instead.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    EXPECT_EQ(PN::AppSupportFolder(), dir / "home/.local/share");
    EXPECT_TRUE(PN::IsDirectory(dir / "home/.local/share"));

    unsetenv("XDG_DATA_HOME");
    // With a plain file as HOME, no folder can be made beneath it, so mkdir fails with ENOTDIR.
    WriteFile(dir / "file", "");
    setenv("HOME", (dir / "file").c_str(), 1);
    try {
        PN::AppSupportFolder();
        FAIL() << "no exception";
    } catch (const PN::WindowsError& e) {
        EXPECT_EQ(e.Context(), "AppSupportFolder(), mkdir");
        EXPECT_EQ(e.Code(), ENOTDIR);
    }
}

TEST(PlatformUtils, ArchitectureNames)
{
    struct Case {
        std::string machine, name;
    } cases[] = {
        {"x86_64", "x86_64"}, {"i686", "x86"},     {"i386", "x86"},
        {"aarch64", "arm64"}, {"armv7l", "unknown"}, {"riscv64", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::ArchitectureForMachine(c.machine), c.name) << c.machine;

    const auto uname = RunTool({"uname", "-m"});
    ASSERT_EQ(uname.exitCode, 0);
    EXPECT_EQ(PN::ProcessorArchitecture(), PN::ArchitectureForMachine(uname.out.substr(0, uname.out.find('\n'))));
#if defined(__x86_64__)
    EXPECT_EQ(PN::BuildArchitecture(), "x86_64");
#endif
}

TEST(PlatformUtils, LocalAddressSkipsOnlyTheLoopbackText)
{
    struct Case {
        std::vector<std::string> addresses;
        std::string first;
    } cases[] = {
        {{}, ""},
        {{"127.0.0.1"}, ""},
        {{"127.0.0.1", "192.168.1.5", "10.0.0.2"}, "192.168.1.5"},
        {{"10.0.0.2", "192.168.1.5"}, "10.0.0.2"},
        {{"127.0.0.1", "127.0.1.1"}, "127.0.1.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::FirstNonLoopbackAddress(c.addresses), c.first);

    // The system's own list, in its order, from `ip`.
    if (!PNTest::HaveTool("ip")) {
        GTEST_SKIP() << "no ip tool";
    }
    const auto ip = RunTool({"ip", "-4", "-o", "addr", "show"});
    ASSERT_EQ(ip.exitCode, 0);
    std::vector<std::string> listed;
    for (const std::vector<std::string>& found : PNTest::Pattern(R"(inet (\d+\.\d+\.\d+\.\d+))").FindAll(ip.out))
        listed.push_back(found[1]);
    EXPECT_EQ(PN::LocalIPv4Address(), PN::FirstNonLoopbackAddress(listed)) << ip.out;
}

TEST(PlatformUtils, ActivationSignalReachesItsSlots)
{
    std::vector<bool> seen;
    auto connection = PN::ApplicationActiveSignal().connect([&](bool active) { seen.push_back(active); });
    PN::ApplicationActiveSignal()(true);
    PN::ApplicationActiveSignal()(false);
    // The third emission comes after this, so two entries are expected and not three.
    connection.disconnect();
    PN::ApplicationActiveSignal()(true);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    PN::PlatformScope scope; // the hooks exist and do nothing
    PN::PlatformHook();
    PN::PlatformMemoryRegions regions;
    PN::PlatformMemoryHint(regions, &seen, sizeof seen);
    EXPECT_TRUE(regions.empty());
}
