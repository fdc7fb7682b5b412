/*
 * Starts outside programs with posix_spawnp and offers the small file and folder helpers that go
 * with them. Spawn sets up the child's streams for both ways of running: StartTool returns the pid
 * at once, and the caller must pass it to a wait, while RunToolWith feeds input, drains output and
 * reaps the child before it returns. The other Run functions and MakeFixture only choose options
 * for RunToolWith.
 */
#include "Support/RunTool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace PNTest {
namespace {

// Spawns with standard input from `stdinFD` (or /dev/null when -1) and
// standard output to `stdoutFD` (or the options' file, or inherited).
pid_t Spawn(const std::vector<std::string>& argv, const ToolOptions& options, int stdinFD, int stdoutFD)
{
    if (argv.empty())
        return -1;
    // The child carries out these actions in the order they are added.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFD, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFD, 1);
    else if (!options.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // Comes after descriptor 1 is settled, since joining the streams copies whatever 1 refers to
    // by then. When both options are set, quiet wins.
    if (options.quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else if (options.errorsToOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Last: the files above are named from the caller's folder.
    if (!options.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    // These pointers borrow from argv, which outlives the call; the list must end with a null
    // pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Failure comes back as an error number, not through errno, so any value but 0 means there is
    // no child.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

} // namespace

ToolResult RunToolWith(const std::vector<std::string>& argv, const ToolOptions& options)
{
    signal(SIGPIPE, SIG_IGN); // a tool that exits early must not kill the test
    ToolResult result;
    // The initializer covers fromChild alone. Its -1 tells Spawn that there is no output pipe when
    // output goes to a file.
    int toChild[2], fromChild[2] = {-1, -1};
    // Close-on-exec leaves the tool only the ends copied to 0 and 1. If it inherited the write end
    // of its own input, it would never see that input end.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return result;
    const bool collect = options.outputFile.empty();
    if (collect && pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return result;
    }
    const pid_t pid = Spawn(argv, options, toChild[0], fromChild[1]);
    // The parent must drop the child's ends: with a reader still open here, writing to a tool that
    // has exited could block instead of failing, and with a writer open the read loop below would
    // never reach the end.
    close(toChild[0]);
    if (collect)
        close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        if (collect)
            close(fromChild[0]);
        return result;
    }
    // Input is written on its own thread because pipes hold a limited amount: a tool that fills
    // its output before reading all its input would otherwise leave both sides waiting. The
    // reference to options holds because the thread is joined before returning.
    std::thread writer([fd = toChild[1], &options] {
        size_t done = 0;
        while (done < options.input.size()) {
            ssize_t n = write(fd, options.input.data() + done, options.input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Also ends here when the tool closed its input early; with SIGPIPE ignored, that is
            // just a failed write.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Closing is what tells the tool that its input is over.
        close(fd);
    });
    if (collect) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
        close(fromChild[0]);
    }
    writer.join();
    result.exitCode = WaitForTool(pid);
    return result;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input)
{
    ToolOptions options;
    options.input = input;
    return RunToolWith(argv, options);
}

ToolResult RunToolQuietly(const std::vector<std::string>& argv)
{
    ToolOptions options;
    options.quiet = true;
    return RunToolWith(argv, options);
}

std::string MakeFixture(const std::vector<std::string>& argv)
{
    ToolOptions options;
    options.errorsToOutput = true;
    const ToolResult run = RunToolWith(argv, options);
    if (run.exitCode == 0)
        return {};
    std::string said;
    for (const std::string& word : argv)
        said += (said.empty() ? "" : " ") + word;
    // A tool "false" that exits with 1 and prints nothing gives "false", then "exited with 1:" on
    // the next line.
    return said + (run.exitCode < 0 ? "\ndid not start or did not exit" : "\nexited with " + std::to_string(run.exitCode)) +
           ":\n" + run.out;
}

pid_t StartTool(const std::vector<std::string>& argv, const ToolOptions& options)
{
    return Spawn(argv, options, -1, -1);
}

std::vector<std::string> TracedBy(const std::vector<std::string>& options)
{
    std::vector<std::string> argv{"strace"};
    argv.insert(argv.end(), options.begin(), options.end());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    argv.push_back("-E");
    // The caller's own settings are kept and the leak setting goes last, since a later one
    // overrides an earlier one: "verbosity=1" becomes "verbosity=1:detect_leaks=0".
    argv.push_back(std::string("ASAN_OPTIONS=") + (sanitizer && *sanitizer ? sanitizer + std::string(":") : "") +
                   "detect_leaks=0");
    return argv;
}

pid_t GonePid()
{
    const pid_t child = fork();
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent.
    if (child == 0)
        _exit(0);
    // Until it is reaped, a finished child still holds its process id.
    WaitForTool(child);
    return child;
}

int WaitForTool(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated; any other error, such as a
    // child already reaped, gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name)
{
    const char* path = getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

ScratchFolder::ScratchFolder(const std::string& parent)
{
    const std::string base = parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
    std::string pattern = base + "/pn-test-XXXXXX";
    // mkdtemp makes the folder and writes the chosen name over the X's in place, so pattern is the
    // real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder in " + base);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    if (keep_)
        return;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code failed;
    // The error code forms keep this from throwing: a folder that cannot be opened gives no names,
    // and an error midway ends the loop.
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace PNTest
