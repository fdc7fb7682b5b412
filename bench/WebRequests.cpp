// A 200 MB download to a file through the scripts' "download-file-async"
// (transfer thread, chunks handed to the main thread, written there through
// the claimed temporary file, flushed and moved into place) beside
// `curl -s -o` followed by `sync` of its file, paired
// in each iteration against one loopback server (python3 -m http.server).
// ratio_median is our time over curl's; the target is at most 1.25.

#include "SideBySide.h"

#include "SchemeFunctions/SystemProcedures.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>

namespace {

// The comma expression runs SetLogSink while statics are initialised, before BENCHMARK_MAIN's
// main, so log lines are dropped from the start; the constant only carries that call.
const bool kQuiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
constexpr size_t kBytes = 200u << 20;

// Binds loopback with sin_port left at zero, which makes the kernel choose a port, then reads the
// choice back with getsockname. The socket is closed before returning so that the server can bind
// the same number.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Tells whether something listens on the port by making one connection and dropping it. Each try
// takes a new socket, since a socket whose connect failed can't be portably reused.
bool Accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

void BM_DownloadToFileBesideCurl(benchmark::State& state)
{
    char folderTemplate[] = "/tmp/pn-bench-web-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    {
        // The inner scope closes the stream, so the whole file is written out before the server
        // can serve it.
        std::ofstream data(folder + "/data.bin", std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<uint64_t> block(1 << 17);
        // A block is 131,072 words of 8 bytes, or 1 MiB, so 200 passes give exactly kBytes. The
        // fixed seed gives the same bytes in every run.
        for (size_t written = 0; written < kBytes; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            data.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    const int port = FreePort();
    const std::string portText = std::to_string(port);
    const char* argv[] = {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.c_str(),
                          portText.c_str(), nullptr};
    pid_t server = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the server's request log out of the benchmark's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&server, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Python needs time to start listening; the wait ends at the first accepted connection or
    // after 1,000 tries, about 10 seconds.
    for (int i = 0; i < 1000 && !Accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string url = "http://127.0.0.1:" + portText + "/data.bin";

    PN::GuiCallQueue queue;
    PN::InstallMainRunLoop([&queue](const boost::function<void()>& pass) { queue.Push(pass); });
    PN::WithGuile([&] {
        // The benchmark library may call this function more than once, but the static makes the
        // Guile definitions run once per process.
        static const bool defined = [] {
            PN::RegisterWebRequestSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            // web-callback skips replies that have a prog entry, so web-reply stays #f until one
            // without it arrives.
            scm_c_eval_string("(define (call-with-handler thunk . args) (apply thunk args))"
                              "(define web-reply #f)"
                              "(define (web-callback reply) (unless (assq 'prog reply) (set! web-reply reply)))");
            return true;
        }();
        (void)defined;
        // Clearing web-reply first matters: the previous iteration's reply would otherwise end the
        // wait at once.
        const std::string start = "(begin (set! web-reply #f) (download-file-async \"" + url + "\" \"" + folder +
                                  "/ours.bin\" web-callback))";
        PNBench::Paired(
            state,
            [&] {
                scm_c_eval_string(start.c_str());
                // This thread must drain the queue itself, because the passes pushed there run
                // nowhere else. It sleeps 100 µs only when Drain returns false.
                while (scm_is_false(scm_c_eval_string("web-reply")))
                    if (!queue.Drain())
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                return scm_is_true(scm_c_eval_string("(equal? (assq-ref web-reply 'code) 200)"));
            },
            // The same durability on both sides: ours is flushed before it replaces the destination.
            [&] {
                // With -f curl fails on an HTTP error instead of saving the error page, and sync
                // is then not run.
                return PNBench::Run({"curl", "-s", "-f", "-o", folder + "/theirs.bin", url}) &&
                       PNBench::Run({"sync", folder + "/theirs.bin"});
            });
    });
    // The installed function holds a reference to the local queue, so it is replaced before the
    // queue is destroyed.
    PN::InstallMainRunLoop({});
    kill(server, SIGTERM);
    // Reaps the server, so it has exited before its folder is removed.
    waitpid(server, nullptr, 0);
    PNBench::Run({"rm", "-rf", folder});
}
BENCHMARK(BM_DownloadToFileBesideCurl)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
