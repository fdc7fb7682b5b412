// The interpreter's boot: environment, locale and search paths as a child
// program sees them, the order of the application's exit, and the collector's
// static-roots filter.

#include "Corvel/BootModules.h"
#include "Corvel/GuilePaths.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Cuts at the first '=', so a value may contain others. Lines without one are skipped, and a later
// line with the same name replaces the earlier value.
std::map<std::string, std::string> Values(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> values;
    for (const auto& line : lines)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// An empty text gives no entries and a colon at the end adds none, but two colons in a row do give
// an empty entry.
std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> entries;
    std::istringstream in(list);
    for (std::string entry; std::getline(in, entry, ':');)
        entries.push_back(entry);
    return entries;
}

// The search paths name the folders beside the program that exist, a bundled
// interpreter's first, then the interpreter's own: a module is looked for in
// no folder that is not there.
TEST(Boot, EnvironmentAndLocaleWithAndWithoutScriptsFolder)
{
    struct Case {
        const char* name;
        bool withScm;
        bool bundled; // scm holds an interpreter's folders and unarchitectured compiled scripts
    };
    const Case cases[] = {
        {"with an scm folder", true, false},
        {"with an scm folder holding an interpreter", true, true},
        {"without an scm folder", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        // The paths are compared as text, so symbolic links in the scratch folder's path are
        // resolved first.
        const std::string folder = std::filesystem::canonical(scratch.Path()).string();
        const std::string program = folder + "/corvel_probe";
        // The probe runs from a copy because the search paths depend on the folder the program
        // lies in; each case can then lay out its own.
        std::filesystem::copy_file(PN_CORVEL_PROBE, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // Without an scm folder the program's own folder is the one source entry expected, and no
        // compiled folder is.
        const std::string s = c.withScm ? folder + "/scm" : folder;
        std::vector<std::string> expectedSource{s};
        std::vector<std::string> expectedCompiled;
        if (c.withScm) {
            std::filesystem::create_directories(s + "/go-x86_64");
            expectedCompiled.push_back(s + "/go-x86_64");
        }
        if (c.bundled) {
            for (const char* sub : {"/share/guile/3.0", "/lib/guile/3.0/ccache", "/go"})
                std::filesystem::create_directories(s + sub);
            // The folders are created before the probe starts, since only existing ones are
            // listed. The interpreter's own entry goes in front of s, and among the compiled ones
            // go-x86_64 comes before go.
            expectedSource = {s + "/share/guile/3.0", s};
            expectedCompiled = {s + "/lib/guile/3.0/ccache", s + "/go-x86_64", s + "/go"};
        }
        for (const std::string& entry : Split(PN::GuileSystemSourcePath()))
            expectedSource.push_back(entry);
        for (const std::string& entry : Split(PN::GuileSystemCompiledPath()))
            expectedCompiled.push_back(entry);

        const auto result = PNTest::RunTool({program, "env"});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        // Not const, because operator[] is used below: a variable the probe did not print reads as
        // an empty string and fails its comparison.
        auto values = Values(Lines(result.out));

        EXPECT_EQ(values["GUILE_LOAD_PATH"], values["GUILE_SYSTEM_PATH"]);
        EXPECT_EQ(values["GUILE_LOAD_COMPILED_PATH"], values["GUILE_SYSTEM_COMPILED_PATH"]);
        // Compared as whole lists, so a wrong order or an extra folder fails too.
        EXPECT_EQ(Split(values["GUILE_LOAD_PATH"]), expectedSource);
        EXPECT_EQ(Split(values["GUILE_LOAD_COMPILED_PATH"]), expectedCompiled);
        // The interpreter's own modules come after the program's.
        EXPECT_EQ(values["srfi-1"], "6");

        EXPECT_EQ(values["LC_NUMERIC"], "C");
        EXPECT_EQ(values["LC_CTYPE"], "C.UTF-8");
        EXPECT_EQ(values["LANG"], "C.UTF-8");
        EXPECT_EQ(values["GUILE_AUTO_COMPILE"], "0");
        EXPECT_EQ(values["GUILE_WARN_DEPRECATED"], "detailed");
        EXPECT_EQ(values["GDK_BACKEND"], "x11");
    }
}

TEST(Boot, InitCallbackRunsOnceOutsideGuileModeWithThePumpRunning)
{
    const auto result = PNTest::RunTool({PN_CORVEL_PROBE, "env"});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const auto lines = Lines(result.out);
    // Two counts are needed: this one wants the exact line once, and the next finds a second init
    // line even if it reports other facts.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init 1 guile-mode=no pump=running period=100"), 1) << result.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("init ", 0) == 0; }),
              1)
        << result.out;

    // And in this very program.
    const auto& facts = PN::CorvelTest::SeenAtInit();
    // SeenAtInit holds what the callback noted when this test program itself was booted, so the
    // same facts are checked without a child.
    EXPECT_EQ(facts.calls, 1);
    EXPECT_FALSE(facts.inGuileMode);
    EXPECT_TRUE(facts.pumpRunning);
    EXPECT_EQ(facts.pumpPeriodMs, 100);
}

TEST(Boot, ExitRunsCallbacksThenTheScriptsHooksOnceEachEvenWhenACallbackFails)
{
    const auto result = PNTest::RunTool({PN_CORVEL_PROBE, "exit", PN::CorvelTest::ScriptsFolder()});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    auto lines = Lines(result.out);
    lines.erase(lines.begin()); // the init line
    const std::vector<std::string> expected = {"main loop running", "exit-callback 1", "exit-callback 2",
                                               "application-will-terminate", "on-exit"};
    // Comparing the complete rest of the output checks the order, that nothing ran twice and that
    // a failing callback did not stop what follows it.
    EXPECT_EQ(lines, expected) << result.out;
}

// A section is scanned when its address lies in one of the ranges, which include their base but
// not their end.
TEST(Boot, StaticRootsFilter)
{
    PN::BootModuleList modules;
    EXPECT_TRUE(modules.ScansSection(0x1234)) << "an empty list scans every section";

    // Out of order on purpose: the list sorts them.
    modules.Assign({{0x5000, 0x6000}, {0x1000, 0x2000}, {0x2000, 0x3000}});
    // With the ranges above, 0x2000 ends one module but is the base of the next and so is scanned.
    // 0x3000 ends a module with nothing starting there and is not, while 0x5fff is still inside
    // the last one and 0x6000 is just past it.
    const struct Case {
        const char* name;
        uint64_t address;
        bool scanned;
    } cases[] = {
        {"at a module's base", 0x1000, true},
        {"inside a module", 0x1800, true},
        {"at a module's end where another begins", 0x2000, true},
        {"at a module's end with none after it", 0x3000, false},
        {"between modules", 0x4000, false},
        {"below every module", 0x0fff, false},
        {"last byte of the last module", 0x5fff, true},
        {"end of the last module", 0x6000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modules.ScansSection(c.address), c.scanned) << c.name;

    // The list taken at this program's boot holds its own code.
    EXPECT_GT(PN::BootModules().Size(), 1u);
    // The address of a function linked into this program stands for the program's own code.
    EXPECT_TRUE(PN::BootModules().ScansSection(reinterpret_cast<uintptr_t>(&PN::LoadedObjectRanges)));
}

} // namespace
