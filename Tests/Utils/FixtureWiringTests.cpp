// What a test fixture installs, the program must install too: a hook, box,
// service or callback that only a fixture sets (SetFooHook(...), InstallBar(...))
// makes its tests pass while the shipped program lacks the wiring they test.
// This reads every such call in Tests/ and names each setter that Sources/
// declares but never calls outside its own definition. The setters that
// tests replace while the program keeps a working default of its own are
// listed below, each with the default.

#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stand-ins for a default the program has, and observers it does not need.
const std::map<std::string, std::string> kTestDoubles = {
    {"SetActivityCallback", "an observer of a node's processing; the processor needs none"},
    {"SetCloseAllHooks", "without hooks, closing all asks through the scripts"},
    {"SetColorDialogOpener", "the toolkit's colour dialog is the default"},
    {"SetColorDragRunner", "the toolkit's drag loop is the default"},
    {"SetErrorReportHook", "without it the engine calls the scripts' \"report-error\""},
    {"SetRecordingErrorHook", "an observer; the engine stops and reports the recording itself"},
};

struct TreeFile {
    std::string path; // relative to its root
    std::vector<std::string> lines;
};

std::vector<TreeFile> ReadSourceTree(const fs::path& root)
{
    std::vector<TreeFile> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
            continue;
        TreeFile file{fs::relative(entry.path(), root).generic_string(), {}};
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            file.lines.push_back(line);
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

bool IsCommentLine(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 2, "//") == 0;
}

// "Setter (installed by file)" for every setter a test file calls that the
// sources declare and never call.
std::vector<std::string> InstalledOnlyByFixtures(const fs::path& sources, const fs::path& tests,
                                                 const std::map<std::string, std::string>& doubles)
{
    static const PNTest::Pattern setter(
        R"(\b((?:Set|Install)\w*(?:Hook|Hooks|Callback|Handler|Sink|Box|Services|Opener|Reporter|Runner|Loop|Provider|Lookup))\s*\()");
    std::map<std::string, std::string> installed; // setter -> the first test file calling it
    for (const TreeFile& file : ReadSourceTree(tests))
        for (const std::string& line : file.lines)
            for (const std::vector<std::string>& match : setter.FindAll(line))
                installed.emplace(match[1], file.path);

    const std::vector<TreeFile> product = ReadSourceTree(sources);
    std::vector<std::string> found;
    for (const auto& [name, where] : installed) {
        if (doubles.count(name))
            continue;
        bool declared = false, called = false;
        // A call: the name at a line's start, after punctuation (::, ., ->,
        // =, a parenthesis) or after return; a definition or declaration has a
        // type before it.
        const PNTest::Pattern call(R"((^\s*|[^\w\s]\s*|\breturn\s+))" + name + R"(\s*\()");
        const PNTest::Pattern definition(R"(^\s*(?!return\b)[\w:<>*&,]+\s+(?:[\w:]+::)?)" + name + R"(\s*\()");
        for (const TreeFile& file : product)
            for (const std::string& line : file.lines) {
                if (line.find(name) == std::string::npos || IsCommentLine(line) || !PNTest::Searches(line, "\\b" + name + "\\s*\\("))
                    continue;
                if (file.path.size() > 2 && file.path.compare(file.path.size() - 2, 2, ".h") == 0)
                    declared = true;
                if (call.Search(line) && !definition.Search(line))
                    called = true;
            }
        if (declared && !called)
            found.push_back(name + " (installed by Tests/" + where + ")");
    }
    return found;
}

std::string JoinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST(FixtureWiring, WhatAFixtureInstallsTheProgramInstallsToo)
{
    const fs::path root(PN_SOURCE_DIR);
    EXPECT_EQ(JoinedLines(InstalledOnlyByFixtures(root / "Sources", root / "Tests", kTestDoubles)), "");
}

// The check itself, on a small tree: a hook only a fixture sets is named; one
// the program sets too, one listed as a test double, and a helper of the tests'
// own (declared in no product header) are not.
TEST(FixtureWiring, AHookOnlyAFixtureInstallsIsNamed)
{
    PNTest::ScratchFolder tree;
    struct File {
        const char* path;
        const char* text;
    } files[] = {
        {"Sources/Lib/Box.h", "void SetPresentHook(Hook hook);\nvoid SetErrorHook(Hook hook);\n"
                              "void SetFakeHook(Hook hook);\n"},
        {"Sources/Lib/Box.cpp", "void SetPresentHook(Hook hook) { h = hook; }\n"
                                "// SetErrorHook(Show) is called at start-up\n"
                                "void PN::SetErrorHook(Hook hook) { e = hook; }\n"},
        {"Sources/Main/Main.cpp", "    PN::SetErrorHook(&Show);\n"},
        {"Tests/Lib/support/Fixture.cpp", "    SetPresentHook([] {});\n    SetErrorHook([] {});\n"
                                          "    SetFakeHook(nullptr);\n    InstallTestLoop();\n"},
    };
    for (const File& f : files) {
        fs::create_directories((fs::path(tree.Path()) / f.path).parent_path());
        PNTest::WriteFile(tree / f.path, f.text);
    }
    EXPECT_EQ(JoinedLines(InstalledOnlyByFixtures(fs::path(tree.Path()) / "Sources", fs::path(tree.Path()) / "Tests",
                                             {{"SetFakeHook", "a stand-in"}})),
              "SetPresentHook (installed by Tests/Lib/support/Fixture.cpp)\n");
}
