#include "AudioUnitHost/VSTPluginScanner.h"
#include "Utils/StdoutArchive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <rapidjson/document.h>

#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/Threads.h"
#include "Win/UTF8Path.h"

namespace PN {

namespace {

// The JSON after the marker as an array, or null (logged when a line was there).
std::unique_ptr<rapidjson::Document> ParseScanArray(const std::string& output, const char* marker,
                                                    const char* complaint)
{
    const std::size_t at = output.find(marker);
    if (at == std::string::npos)
        return nullptr;
    const std::string json = output.substr(at + std::char_traits<char>::length(marker));
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(json.data(), json.size());
    if (document->HasParseError() || !document->IsArray()) {
        PN_LOG_ERROR << complaint << (json.size() > 100 ? json.substr(0, 100) + "..." : json);
        return nullptr;
    }
    return document;
}

bool StringMember(const rapidjson::Value& object, const char* key, std::string* out)
{
    const auto found = object.FindMember(key);
    if (found == object.MemberEnd() || !found->value.IsString())
        return false;
    *out = std::string(found->value.GetString(), found->value.GetStringLength());
    return true;
}

} // namespace

bool ParseVST3ScanOutput(const std::string& output, std::vector<VST3EffectInfo>* records)
{
    const auto document = ParseScanArray(output, kVST3ScanMarker, "VST3, output is not json array: ");
    if (!document)
        return false;
    for (const rapidjson::Value& element : document->GetArray()) {
        VST3EffectInfo record;
        // The child writes every key; an element lacking one is skipped.
        if (element.IsObject() && StringMember(element, "path", &record.path) &&
            StringMember(element, "vendor", &record.vendor) && StringMember(element, "name", &record.name) &&
            StringMember(element, "id", &record.id) && StringMember(element, "version", &record.version) &&
            StringMember(element, "categories", &record.categories))
            records->push_back(std::move(record));
    }
    return true;
}

bool ParseVST2ScanOutput(const std::string& output, std::vector<VST2EffectInfo>* records)
{
    const auto document = ParseScanArray(output, kVST2ScanMarker, "VST, output is not json array: ");
    if (!document)
        return false;
    for (const rapidjson::Value& element : document->GetArray()) {
        VST2EffectInfo record;
        if (!element.IsObject() || !StringMember(element, "path", &record.path) ||
            !StringMember(element, "vendor", &record.vendor) || !StringMember(element, "name", &record.name))
            continue;
        const auto id = element.FindMember("id");
        if (id == element.MemberEnd() || !id->value.IsInt())
            continue;
        record.id = id->value.GetInt();
        records->push_back(std::move(record));
    }
    return true;
}

namespace {

// Lines of a child's standard error kept in the log; the rest is read and dropped.
constexpr int kLoggedErrorLines = 200;
constexpr std::size_t kLoggedErrorLineBytes = 1000;

struct ScanProcess {
    std::string path;
    boost::function<void(const std::string&)> completion;
    // Written by the reader thread, which touches the scan no more once it has
    // posted its end; read on the main thread by that posted call.
    std::string output;
    pid_t pid = 0;
    int outFd = -1;
    int errFd = -1;
    int pidFd = -1; // readable once the child has ended; -1 where the system has none
    bool ended = false;

    void ReadOutputThread();
    void ReadAll();
};

// Main thread only. Never destroyed: entries still running at exit are read by
// threads of their own.
std::vector<std::unique_ptr<ScanProcess>>& RunningScans()
{
    static auto* scans = new std::vector<std::unique_ptr<ScanProcess>>;
    return *scans;
}

std::mutex probeProgramMutex;
std::string probeProgram; // guarded by probeProgramMutex; empty until asked for

// The probe program beside this executable (the build folder and the installed
// program folder hold both), else this executable, which answers --load-vst
// too. The probe program loads the plug-in loaders alone: a probe of the whole
// program spends most of its time loading the editor's libraries and binding
// the plug-in's symbols through them.
std::string DefaultProbeProgram()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string probe(self, static_cast<std::size_t>(n));
        probe.erase(probe.rfind('/') + 1);
        probe += kProbeProgramName;
        if (access(probe.c_str(), X_OK) == 0)
            return probe;
    }
    return "/proc/self/exe";
}

std::string ProbeProgram()
{
    std::lock_guard<std::mutex> lock(probeProgramMutex);
    if (probeProgram.empty())
        probeProgram = DefaultProbeProgram();
    return probeProgram;
}

// Splits what arrives on one pipe into lines.
struct LineReader {
    std::string pending;
    bool open = true;

    // Reads what is there now; calls `line` for each complete line; false at the end.
    template <typename Line>
    void Drain(int fd, Line&& line)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) { // the end, or an error: the stream stops either way
                if (!pending.empty())
                    line(pending);
                pending.clear();
                open = false;
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
                std::string text = pending.substr(start, lf - start);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                line(text);
            }
            pending.erase(0, start);
        }
    }
};

void ScanProcess::ReadOutputThread()
{
    ConfigureNewThread("ScanProcess::ReadOutputThread()", NewThreadQOS::Utility);
    try {
        ReadAll();
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "ScanProcess::ReadAll exception: " << e.what();
    }
    const pid_t child = pid;
    MainThreadCaller().Call([child] {
        for (auto& scan : RunningScans())
            if (scan->pid == child && !scan->ended) {
                ScanProcess* ended = scan.get();
                ended->ended = true;
                // The child has ended (or closed its output where the system cannot
                // tell): reap it here, on the thread that owns the list, so its id
                // stays its own while a cancel may still name it.
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
                try {
                    ended->completion(ended->output);
                } catch (const std::exception& e) {
                    PN_LOG_ERROR << "scan completion for " << ended->path << " failed: " << e.what();
                }
                auto& scans = RunningScans();
                const auto at = std::find_if(scans.begin(), scans.end(),
                                             [ended](const auto& entry) { return entry.get() == ended; });
                std::swap(*at, scans.back());
                scans.pop_back();
                return;
            }
    });
}

void ScanProcess::ReadAll()
{
    LineReader out;
    LineReader err;
    int errorLines = 0;
    auto keepOutput = [this](const std::string& line) {
        // Lines run together, each in NFC; bytes that are not UTF-8 stay as they came.
        const std::string normalized = NormalizedUTF8(line, UnicodeForm::NFC);
        output += normalized.empty() ? line : normalized;
    };
    // A plug-in may fill standard error beyond what a pipe holds: it is read
    // too, so that the child never blocks on it, and only its first lines are kept.
    auto logError = [this, &errorLines](const std::string& line) {
        if (errorLines < kLoggedErrorLines)
            PN_LOG_INFO << "probe of " << path << ": " << line.substr(0, kLoggedErrorLineBytes);
        else if (errorLines == kLoggedErrorLines)
            PN_LOG_INFO << "probe of " << path << ": further output on standard error dropped";
        ++errorLines;
    };
    bool childEnded = false;
    while (!childEnded && (out.open || err.open || pidFd >= 0)) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out.open)
            fds[count++] = {outFd, POLLIN, 0};
        if (err.open)
            fds[count++] = {errFd, POLLIN, 0};
        if (pidFd >= 0)
            fds[count++] = {pidFd, POLLIN, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == pidFd)
                childEnded = true;
            else if (fds[i].fd == outFd)
                out.Drain(outFd, keepOutput);
            else
                err.Drain(errFd, logError);
        }
    }
    // What the child wrote before it ended is still in the pipes; something it
    // left running may hold them open, so take only what is there now.
    if (out.open)
        out.Drain(outFd, keepOutput);
    if (out.open && !out.pending.empty())
        keepOutput(out.pending);
    if (err.open)
        err.Drain(errFd, logError);
    if (pidFd < 0) {
        // Without a process descriptor the end of the output stands for the end
        // of the child; wait for it without reaping (the main thread does that).
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    for (int* fd : {&outFd, &errFd, &pidFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

} // namespace

int RunScanProcess(const std::string& path, boost::function<void(const std::string& output)> completion)
{
    const std::vector<std::string> arguments = {ProbeProgram(), "--load-vst", path};
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = -1;
    const pid_t parent = getpid();
    if (devNull >= 0 && pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0) {
        child = fork();
        if (child == 0) {
            // Only async-signal-safe calls until exec. Its own group, so that a
            // cancel reaches whatever the plug-in starts; killed when the thread that
            // started it ends, which for scans is the main thread.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Below the editor: a first scan probes every plug-in file on the
            // machine, a few at a time, and must not make playing or drawing
            // wait for it.
            setpriority(PRIO_PROCESS, 0, 10);
            if (getppid() != parent)
                _exit(127);
            dup2(devNull, STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    if (devNull >= 0)
        close(devNull);
    for (int fd : {outPipe[1], errPipe[1]})
        if (fd >= 0)
            close(fd);
    if (child <= 0) {
        for (int fd : {outPipe[0], errPipe[0]})
            if (fd >= 0)
                close(fd);
        PN::ArchivedOutput() << "Failed loading VST3 module " << path << std::endl;
        if (completion)
            completion(std::string());
        return 0;
    }
    // Also here, so that the group exists before a cancel can name it.
    setpgid(child, child);

    auto scan = std::make_unique<ScanProcess>();
    scan->path = path;
    scan->completion = std::move(completion);
    scan->pid = child;
    scan->outFd = outPipe[0];
    scan->errFd = errPipe[0];
    for (int fd : {scan->outFd, scan->errFd})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    scan->pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (scan->pidFd >= 0)
        fcntl(scan->pidFd, F_SETFD, FD_CLOEXEC);
    ScanProcess* started = scan.get();
    RunningScans().push_back(std::move(scan));
    // Detached: its last act is to post the scan's end, and a program that
    // quits before that call runs must not keep (or wait for) the thread.
    std::thread([started] { started->ReadOutputThread(); }).detach();
    return child;
}

int ScanVST3Effects(const std::string& path, VST3ScanCallback callback)
{
    return RunScanProcess(path, [callback](const std::string& output) {
        std::vector<VST3EffectInfo> records;
        ParseVST3ScanOutput(output, &records);
        if (callback)
            callback(records);
    });
}

int ScanVST2Effects(const std::string& path, VST2ScanCallback callback)
{
    return RunScanProcess(path, [callback](const std::string& output) {
        std::vector<VST2EffectInfo> records;
        ParseVST2ScanOutput(output, &records);
        if (callback)
            callback(records);
    });
}

void CancelScanVSTEffects(int processId)
{
    if (processId <= 0)
        return;
    for (const auto& scan : RunningScans())
        if (scan->pid == processId && !scan->ended)
            killpg(scan->pid, SIGKILL); // not reaped yet, so the group is still the child's
}

std::size_t RunningScanCount()
{
    return RunningScans().size();
}

void SetProbeProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(probeProgramMutex);
    probeProgram = path;
}

} // namespace PN
