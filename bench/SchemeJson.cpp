// The scripts' from-json and to-json beside `jq -c .`, paired in each
// iteration on the same 20 MB file: the script reads the file, parses it
// (objects as hash tables) and writes it compactly, as jq does. The counters
// give script time ÷ jq time as min/median/max (target: at most 1.0).

#include "JournalJson.h"
#include "SchemeFunctions/SchemeJson.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// About 20 MB.
std::string WriteDocument()
{
    char path[] = "/tmp/pn-bench-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream out(path, std::ios::binary);
    PNBench::WriteJournalEntries(out, 160000);
    return path;
}

const std::string& DocumentPath()
{
    static const std::string path = WriteDocument();
    return path;
}

void Define()
{
    static bool defined = [] {
        PN::WithGuile([] {
            PN::RegisterJsonSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            scm_c_use_module("ice-9 textual-ports");
        });
        return true;
    }();
    (void)defined;
}

double SchemeSeconds(const std::string& path)
{
    const std::string code =
        "(string-length (to-json (from-json (call-with-input-file \"" + path + "\" get-string-all))))";
    const auto start = std::chrono::steady_clock::now();
    PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// jq -c . <path> > /dev/null; a negative time when jq cannot run.
double JqSeconds(const std::string& path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>("jq"), const_cast<char*>("-c"), const_cast<char*>("."),
                            const_cast<char*>(path.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int failed = posix_spawnp(&pid, "jq", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FromJsonToJsonBesideJq(benchmark::State& state)
{
    Define();
    const std::string& path = DocumentPath();
    std::vector<double> ratios;
    for (auto _ : state) {
        const double jq = JqSeconds(path);
        if (jq <= 0) {
            state.SkipWithError("jq -c . did not run");
            return;
        }
        ratios.push_back(SchemeSeconds(path) / jq);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_FromJsonToJsonBesideJq)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!DocumentPath().empty())
        std::remove(DocumentPath().c_str());
    return 0;
}
