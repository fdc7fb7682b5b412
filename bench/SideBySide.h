#pragma once
// What the side-by-side benchmarks share: a wall clock, running an outside
// tool to its end, and pairing Peltrane's side with the tool's in every
// iteration so that both see the same machine load. The counters are
// Peltrane's wall time over the tool's (lower is better): ratio_min,
// ratio_median and ratio_max.

#include "Ratios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace PNBench {

inline double WallSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs a program to its end with its output discarded; false when it could
// not run or failed.
inline bool Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `ours` then `theirs` in each iteration (manual time: ours) and sets
// the ratio counters; a side that returns false ends the benchmark with an error.
inline void Paired(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& theirs)
{
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = WallSeconds();
        if (!ours()) {
            state.SkipWithError("Peltrane's side failed");
            return;
        }
        const double middle = WallSeconds();
        if (!theirs()) {
            state.SkipWithError("the tool failed");
            return;
        }
        const double end = WallSeconds();
        ratios.push_back((middle - start) / (end - middle));
        state.SetIterationTime(middle - start);
    }
    if (ratios.empty())
        return;
    PNBench::ReportRatios(state, ratios);
}

} // namespace PNBench
