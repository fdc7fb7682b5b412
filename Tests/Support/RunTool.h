#pragma once
// Outside tools as test oracles, and scratch folders: the one runner and the
// one scratch folder every test folder uses.

#include <string>
#include <sys/types.h>
#include <vector>

namespace PNTest {

struct ToolResult {
    int exitCode = -1; // -1 when the tool could not be started or was killed
    std::string out;   // standard output (empty when it went to a file)
};

struct ToolOptions {
    std::string input;      // fed to standard input (closed after it)
    std::string outputFile; // standard output goes here instead of `out` when set
    bool quiet = false;     // standard error to /dev/null
    bool errorsToOutput = false; // standard error joins standard output
    std::string folder;     // the tool's working folder when set (files above are named from the caller's)
};

// Standard output and standard error both into `path`.
inline ToolOptions OutputTo(const std::string& path)
{
    ToolOptions options;
    options.outputFile = path;
    options.errorsToOutput = true;
    return options;
}

// Runs argv[0] (searched on PATH) with the argument vector, feeds `input` to its
// standard input and collects its standard output.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {});
ToolResult RunToolWith(const std::vector<std::string>& argv, const ToolOptions& options);
// RunTool with standard input from /dev/null and standard error discarded.
ToolResult RunToolQuietly(const std::vector<std::string>& argv);
// Runs a tool that makes a test's fixture, standard error joined to its
// output. Empty when it exited with 0; else the argument vector, the exit code
// and what the tool said, for the failure message: a fixture that fails only
// on a busy machine has to say why the one time it does.
std::string MakeFixture(const std::vector<std::string>& argv);

// Starts argv[0] without waiting: standard input is /dev/null, output as the
// options say (`input` is ignored). The pid, or -1 when it could not be started.
pid_t StartTool(const std::vector<std::string>& argv, const ToolOptions& options = {});
// Waits for a started tool: its exit status, or -1 when it did not exit normally.
int WaitForTool(pid_t pid);

// A process id that no process has at the moment: a finished child's, reaped.
pid_t GonePid();

// "strace" with `options` and what the traced program needs in the
// environment: the leak checker of a sanitized build cannot run under a
// tracer, so it is turned off for the traced run. Put before the program's
// argument vector.
std::vector<std::string> TracedBy(const std::vector<std::string>& options);

// True when `name` is an executable on PATH.
bool HaveTool(const std::string& name);

// A fresh folder under `parent` (the temporary folder by default), removed
// with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent = {});
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }
    // The folder stays when the object goes: evidence of a failure to look at.
    void Keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

// The names in `folder`, sorted; none when it cannot be listed.
std::vector<std::string> FolderEntries(const std::string& folder);

// Whole files; WriteFile throws when the file cannot be written, ReadFile
// gives an empty string for a file that cannot be read.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

} // namespace PNTest
