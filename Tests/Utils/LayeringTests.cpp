// The subsystems form layers: a folder under Sources/ may include its own
// headers and those of folders earlier in PN_SUBSYSTEMS (the top
// CMakeLists.txt), never one later. This reads every #include of the tree and
// names each one that points upward.

#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The subsystem list of a top CMakeLists.txt, in order.
std::vector<std::string> SubsystemOrder(const std::string& cmakeLists)
{
    std::ifstream in(cmakeLists);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t start = all.find("set(PN_SUBSYSTEMS");
    const size_t end = all.find(')', start);
    std::vector<std::string> order;
    if (start == std::string::npos || end == std::string::npos)
        return order;
    std::istringstream names(all.substr(start + 17, end - start - 17));
    for (std::string name; names >> name;)
        order.push_back(name);
    return order;
}

// The subsystem a path below Sources/ belongs to ("Utils/Gui/X.h" is Utils,
// "Platform/CrashReport/X.h" is Platform/CrashReport); -1 for none.
int SubsystemOf(const std::string& relative, const std::vector<std::string>& order)
{
    int found = -1;
    size_t longest = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string& name = order[i];
        if (relative.size() > name.size() && relative.compare(0, name.size(), name) == 0 &&
            relative[name.size()] == '/' && name.size() > longest) {
            found = static_cast<int>(i);
            longest = name.size();
        }
    }
    return found;
}

// "file: #include "X"" for every include of a later subsystem, and every file
// that lies in no subsystem.
std::vector<std::string> UpwardIncludes(const fs::path& sources, const std::vector<std::string>& order)
{
    static const PNTest::Pattern include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp"))
            continue;
        const std::string relative = fs::relative(entry.path(), sources).generic_string();
        const int own = SubsystemOf(relative, order);
        if (own < 0) {
            // A folder missing from the list would have no layer to keep.
            found.push_back(relative + ": in no folder of PN_SUBSYSTEMS");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::vector<std::string> match;
            if (!include.Search(line, &match))
                continue;
            const int target = SubsystemOf(match[1], order);
            if (target > own)
                found.push_back(relative + ":" + std::to_string(number) + ": #include \"" + match[1] +
                                "\" (" + order[size_t(target)] + " is above " + order[size_t(own)] + ")");
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST(Layering, NoFolderIncludesAFolderAboveIt)
{
    const std::vector<std::string> order = SubsystemOrder(std::string(PN_SOURCE_DIR) + "/CMakeLists.txt");
    ASSERT_GT(order.size(), 3u) << "PN_SUBSYSTEMS not found in the top CMakeLists.txt";
    EXPECT_EQ(Joined(UpwardIncludes(fs::path(PN_SOURCE_DIR) / "Sources", order)), "");
}

// The check itself, on a small tree: an upward include and a folder outside
// the list are named, an include downward, within a folder or of a library is not.
TEST(Layering, AnUpwardIncludeIsNamed)
{
    PNTest::ScratchFolder tree;
    const std::vector<std::string> order = {"Platform/CrashReport", "Utils", "SoundFile", "Win"};
    struct File {
        const char* path;
        const char* text;
    } files[] = {
        {"Utils/A.h", "#include \"Utils/B.h\"\n#include <vector>\n#include \"Platform/CrashReport/C.h\"\n"},
        {"Utils/Gui/D.cpp", "#include \"Utils/A.h\"\n  #  include \"SoundFile/E.h\"\n"},
        {"SoundFile/E.h", "#include \"Utils/A.h\"\n#include \"libguile.h\"\n"},
        {"Platform/CrashReport/C.h", "#include \"Utils/A.h\"\n"},
        {"Win/F.cpp", "#include \"SoundFile/E.h\"\n"},
        {"Stray/G.h", "#include \"Utils/A.h\"\n"},
    };
    for (const File& f : files) {
        fs::create_directories((fs::path(tree.Path()) / f.path).parent_path());
        PNTest::WriteFile(tree / f.path, f.text);
    }
    EXPECT_EQ(Joined(UpwardIncludes(tree.Path(), order)),
              "Platform/CrashReport/C.h:1: #include \"Utils/A.h\" (Utils is above Platform/CrashReport)\n"
              "Stray/G.h: in no folder of PN_SUBSYSTEMS\n"
              "Utils/Gui/D.cpp:2: #include \"SoundFile/E.h\" (SoundFile is above Utils)\n");
}
