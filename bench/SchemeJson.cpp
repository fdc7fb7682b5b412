// The scripts' from-json and to-json beside `jq -c .`, paired in each
// iteration on the same 20 MB file: the script reads the file, parses it
// (objects as hash tables) and writes it compactly, as jq does. The counters
// give script time ÷ jq time as min/median/max (target: at most 1.0).

#include "SideBySide.h"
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

void ReadAndWriteInScheme(const std::string& path)
{
    const std::string code =
        "(string-length (to-json (from-json (call-with-input-file \"" + path + "\" get-string-all))))";
    PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
}

void BM_FromJsonToJsonBesideJq(benchmark::State& state)
{
    Define();
    const std::string& path = DocumentPath();
    PNBench::Paired(
        state,
        [&] {
            ReadAndWriteInScheme(path);
            return true;
        },
        [&] { return PNBench::Run({"jq", "-c", ".", path}); });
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
