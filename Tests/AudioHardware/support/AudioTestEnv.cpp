#include "AudioHardware/support/AudioTestEnv.h"
#include "AudioHardware/support/JackPorts.h"

#include "AudioHardware/DeviceList.h"

#include "Support/RunTool.h"

#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace PNTest {

AlsaNullConfig::AlsaNullConfig(const std::string& folder, const std::vector<std::string>& pcmNames)
    : path_(folder + "/asound.conf")
{
    SetPcms(pcmNames);
    setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", ("pn-absent-" + std::to_string(getpid())).c_str(), 1);
}

void AlsaNullConfig::SetPcms(const std::vector<std::string>& pcmNames)
{
    // PortAudio 19.6 asserts when every PCM it lists is filled in during its first
    // pass, which skips "default": so a default is always named.
    std::string text = "pcm.default {\n    type null\n}\n";
    for (const auto& name : pcmNames)
        text += "pcm." + name + " {\n    type null\n}\n";
    WriteFile(path_, text);
}

namespace {

// jackd's shared registry has eight places for the whole machine, and the
// place of a server that died without leaving goes back only to a server of
// the same name. Test servers, of every test run on the machine, take their
// names from eight, each held by a lock on a file beside the registry for as
// long as its server may run: a killed server's place is taken back by the
// next server of its name, and no more test servers run than there are
// places. The lock ends with its holders however they end. A name that is
// free is taken, else the program waits for one.
int TakeServerName(std::string& name)
{
    constexpr int kPlaces = 8;
    for (const bool wait : {false, true})
        for (int place = 0; place < kPlaces; ++place) {
            const int slot = wait ? int(getpid()) % kPlaces : place;
            const std::string file = "/dev/shm/pn-test-jack-" + std::to_string(slot) + ".lock";
            const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            int locked;
            do
                locked = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
            while (locked != 0 && errno == EINTR);
            if (locked == 0) {
                name = "pn-test-jack-" + std::to_string(slot);
                return fd;
            }
            close(fd);
            if (wait)
                break;
        }
    name = "pn-test-" + std::to_string(getpid());
    return -1;
}

} // namespace

JackDummyServer::JackDummyServer(int rate, int period)
    : nameLock_(TakeServerName(name_))
{
    // A long client timeout: under a sanitizer on a busy machine a late callback
    // must not get the test's client thrown out.
    // The server gets SIGTERM when this program ends, also by a crash or a
    // timeout's kill: a server left running keeps one of the eight places of
    // jackd's shared registry, and since every program names its own server
    // the place is never taken back, until no server starts on the machine.
    // (The signal follows the thread that starts it: the tests' main thread.)
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "TERM", "jackd", "-n", name_, "--no-realtime",
                                     "-t", "10000", "-d", "dummy", "-r", std::to_string(rate), "-p",
                                     std::to_string(period)};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // On a machine busy with many tests at once a server now and then fails to
    // come up in time (or exits while registering): it is stopped and started
    // again, a few times, before the test is told.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        Stop();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The server holds its name too, until it has left the registry.
        if (nameLock_ >= 0)
            posix_spawn_file_actions_adddup2(&actions, nameLock_, nameLock_);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "setpriv", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return;
        pid_ = pid;
        // jack_wait's own limit bounds each start-up.
        running_ = RunTool({"jack_wait", "-s", name_, "-w", "-t", "20"}).exitCode == 0;
    }
}

JackDummyServer::~JackDummyServer()
{
    Stop();
    if (nameLock_ >= 0)
        close(nameLock_);
}

void JackDummyServer::Stop()
{
    if (pid_ <= 0)
        return;
    const pid_t pid = pid_;
    pid_ = -1;
    running_ = false;
    kill(pid, SIGTERM);
    int status = 0;
    // Generous: a server killed before it leaves the registry keeps its place there.
    for (int i = 0; i < 400; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

namespace {

// On a busy machine a jack tool now and then fails to open its client
// ("jack_client_open() failed, status = 0x21") while the server runs on: a
// tool that fails is run again, for up to 15 s.
ToolResult RunJackTool(const std::vector<std::string>& argv)
{
    ToolResult result;
    for (int attempt = 0; attempt < 150; ++attempt) {
        result = RunTool(argv);
        if (result.exitCode == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return result;
}

} // namespace

bool JackDummyServer::Connect(const std::string& from, const std::string& to) const
{
    return RunJackTool({"jack_connect", "-s", name_, from, to}).exitCode == 0;
}

bool JackDummyServer::DeviceListed(const std::string& identifier) const
{
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (PN::FindAudioDevice(identifier, false).IsValid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        PN::UpdateDeviceList();
    }
    return false;
}

std::vector<std::string> JackDummyServer::Ports() const
{
    std::vector<std::string> ports;
    std::istringstream lines(RunJackTool({"jack_lsp", "-s", name_}).out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ports.push_back(line);
    return ports;
}

bool JackDummyServer::LoopFirstClientPorts() const
{
    // A stream's ports appear a moment after it starts, and on a busy machine
    // the jack tools now and then fail to open their client: a few tries.
    for (int attempt = 0; attempt < 30; ++attempt) {
        const auto [out, in] = FirstClientLoopPorts(Ports());
        if (!out.empty() && !in.empty() && Connect(out, in))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool JackDummyServer::ConnectToSettledInputs(const std::string& source, std::vector<std::string>* connected) const
{
    const std::string sourceClient = source.substr(0, source.find(':') + 1);
    const auto inputs = [&] {
        std::vector<std::string> ports;
        for (const std::string& port : Ports())
            if (port.find(":in_") != std::string::npos && port.rfind("system:", 0) != 0 &&
                port.rfind(sourceClient, 0) != 0)
                ports.push_back(port);
        return ports;
    };
    const std::vector<std::string> before = inputs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<std::string> after = inputs();
    if (after.empty() || after != before)
        return false;
    bool all = true;
    for (const std::string& input : after)
        all = Connect(source, input) && all;
    if (connected)
        *connected = after;
    return all;
}

} // namespace PNTest
