/*
 * Checks which VST2 libraries a search finds on disk and which processor architectures a plug-in
 * file reports. The folder test builds a scratch tree with links in it, points VST_PATH there and
 * counts how often each path comes back. The list test works on an installed library and is
 * skipped without it, and the last test reads hand-made ELF headers and bundle folders.
 */
#include "AudioUnitHost/VSTPluginSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AudioUnitHost/support/TestPlugins.h"
#include "Support/RunTool.h"

using namespace PNTest;

namespace {

std::vector<std::string> Paths(const std::vector<PN::ComponentDesc>& components)
{
    std::vector<std::string> paths;
    for (const auto& component : components)
        paths.push_back(component.path);
    return paths;
}

// A count rather than a yes or no, so a library listed twice, through a repeated folder or a link,
// fails the test.
long CountFound(const std::vector<std::string>& paths, const std::string& path)
{
    return std::count(paths.begin(), paths.end(), path);
}

// Sets VST_PATH for one test and puts the old value back.
struct ScopedVSTPath {
    std::string old;
    // Keeps a variable that was set but empty apart from one that was not set; old means something
    // only when this is true.
    bool had = false;
    explicit ScopedVSTPath(const std::string& value)
    {
        if (const char* current = std::getenv("VST_PATH")) {
            had = true;
            // Copied before setenv runs, because the text getenv points at may change or vanish
            // with the variable.
            old = current;
        }
        setenv("VST_PATH", value.c_str(), 1);
    }
    ~ScopedVSTPath()
    {
        if (had)
            setenv("VST_PATH", old.c_str(), 1);
        else
            unsetenv("VST_PATH");
    }
};

} // namespace

TEST(VST2Search, WalkOverAVSTPathTree)
{
    ScratchFolder tree;
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* folder : {"a", "a/Bar.so", "b"})
        ASSERT_EQ(mkdir(tree.File(folder).c_str(), 0755), 0) << folder << ": " << std::strerror(errno);
    for (const char* name : {"a/Upper.SO", "a/x.so.bak", "a/Foo.vst3", "a/Bar.so/Inner.so", "b/Plain.so"})
        WriteFile(tree.File(name), "not a library");
    symlink(tree.File("a").c_str(), tree.File("a/loop").c_str()); // a cycle back to its own folder
    symlink(tree.File("b").c_str(), tree.File("a/to-b").c_str());

    // "a" given with and without its trailing slash; "b" also reached through a link.
    const ScopedVSTPath vstPath(tree.File("a") + "/:" + tree.File("a") + "::" + tree.File("b") + ":" +
                                tree.File("missing"));
    // The list also has an empty entry, from the double colon, and a folder that does not exist,
    // so the search has to cope with both.
    const std::vector<std::string> paths = Paths(PN::GetVST2SearchFolders());
    struct Case {
        const char* path;
        long expected;
    };
    const Case cases[] = {
        {"a/Upper.SO", 1},       // the extension is compared lower-cased
        {"a/x.so.bak", 0},       // the last extension counts
        {"a/Foo.vst3", 0},
        {"a/Bar.so", 0},         // a folder, walked rather than listed
        {"a/Bar.so/Inner.so", 1},
        {"a/loop/Upper.SO", 0},  // the cycle is not walked again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountFound(paths, tree.File(c.path)), c.expected) << c.path;
    }
    // Either spelling may be the one reported, depending on which is reached first, so the sum is
    // checked: 1 + 0 and 0 + 1 pass, 1 + 1 means the folder was walked twice.
    EXPECT_EQ(CountFound(paths, tree.File("a/to-b/Plain.so")) + CountFound(paths, tree.File("b/Plain.so")), 1)
        << "a folder and a link to it are one folder, walked once";
    // The fields come from the file name: Inner.so keeps its extension as the member id and loses
    // it in the name.
    const auto components = PN::FindVST2Components({tree.File("a/Bar.so")});
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].kind, 1);
    EXPECT_EQ(components[0].memberId, "Inner.so");
    EXPECT_EQ(components[0].manufacturer, "VST");
    EXPECT_EQ(components[0].name, "Inner");
    EXPECT_EQ(components[0].componentName, "VST: Inner");
}

TEST(VST2Search, ComponentListHoldsTheInstalledLibrariesThenTheVST3Modules)
{
    const std::string eq = InstalledVST2("/usr/lib/vst/3BandEQ-vst.so");
    if (eq.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    }
    const std::vector<std::string> paths = Paths(PN::ListEffectComponents());
    const auto at = std::find(paths.begin(), paths.end(), eq);
    ASSERT_NE(at, paths.end());
    // Finds the first VST3 module after the equalizer and requires everything from there on to be
    // VST3 too. With no such module the loop ends without a check.
    for (auto it = at; it != paths.end(); ++it)
        if (PN::IsVST3Path(*it)) {
            EXPECT_TRUE(std::all_of(it, paths.end(), [](const std::string& p) { return PN::IsVST3Path(p); }))
                << "the VST3 modules come after every VST2 library";
            break;
        }
}

TEST(VST2Search, Architectures)
{
    ScratchFolder scratch;
    // Builds a 64-byte header with the machine number in bytes 18 and 19, low byte first: 183
    // becomes B7 00.
    auto elf = [](unsigned machine) {
        std::string header(64, '\0');
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        header.replace(0, 4, "\x7f" "ELF");
        header[4] = 2; // 64-bit
        header[5] = 1; // little-endian
        header[18] = static_cast<char>(machine & 0xff);
        header[19] = static_cast<char>(machine >> 8);
        return header;
    };
    WriteFile(scratch / "arm.so", elf(183));
    WriteFile(scratch / "x86.so", elf(3));
    // Six bytes with a valid start, ending before the machine number at byte 18.
    WriteFile(scratch / "short.so", "\x7f" "ELF\2\1");
    WriteFile(scratch / "text.so", std::string(64, 'x'));
    mkdir((scratch / "Both.vst3").c_str(), 0755);
    mkdir((scratch / "Both.vst3/Contents").c_str(), 0755);
    mkdir((scratch / "Both.vst3/Contents/x86_64-linux").c_str(), 0755);
    mkdir((scratch / "Both.vst3/Contents/aarch64-linux").c_str(), 0755);
    mkdir((scratch / "Bare.vst3").c_str(), 0755);
    struct Case {
        std::string path;
        bool told, x64, arm64;
    };
    const Case cases[] = {
        {StandInVST2("Gain"), true, true, false},
        {scratch / "arm.so", true, false, true},
        {scratch / "x86.so", true, false, false}, // told, but neither: "incompatible"
        {scratch / "short.so", false, false, false},
        {scratch / "text.so", false, false, false},
        {scratch / "missing.so", false, false, false},
        {scratch / "Both.vst3", true, true, true},
        {scratch / "Bare.vst3", false, false, false}, // no Contents: the scan goes ahead
    };
    for (const Case& c : cases) {
        // Both start as true, so the rows expecting false also prove that the call clears them,
        // even when it returns false.
        bool x64 = true, arm64 = true;
        EXPECT_EQ(PN::GetPluginArchitectures(c.path, &x64, &arm64), c.told) << c.path;
        EXPECT_EQ(x64, c.x64) << c.path;
        EXPECT_EQ(arm64, c.arm64) << c.path;
    }
}
