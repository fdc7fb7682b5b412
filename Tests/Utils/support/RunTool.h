#pragma once
// Running outside tools as test oracles, and scratch folders for tests.

#include <string>
#include <vector>

namespace PNTest {

struct ToolResult {
    int exitCode = -1; // -1 when the tool could not be started or was killed
    std::string out;
};

// Runs argv[0] (searched on PATH) with the argument vector, feeds `input` to its
// standard input and collects its standard output.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {});

// True when `name` is an executable on PATH.
bool HaveTool(const std::string& name);

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

} // namespace PNTest
