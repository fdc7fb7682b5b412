// Script matching: a 20,000-word script against 20,000 recognised words
// beside 10,000 against 10,000, taking turns. The scan is one pass over
// script words × marker words, so the larger case should cost four times the
// smaller one; the target is a ratio of at most 4.5 (min/median/max over the
// paired rounds). The process's peak resident size shows that memory grows
// with the matching pairs (a few megabytes), not with the 400-million-cell table.

#include "Speech/ScriptMatcher.h"
#include "Utils/Logging.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

using namespace PN;

namespace {

constexpr int kVocabulary = 3000;
constexpr int kRounds = 5;

struct Workload {
    ScriptMatcher matcher;
    std::vector<ScriptMatcher::MarkerWord> markers;
};

// A script of random words, and what a recogniser made of it: one word in
// ten misheard, one in twenty dropped, one in twenty added.
void Fill(Workload& work, int words, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, kVocabulary - 1), percent(0, 99);
    SampleTime position = 0;
    for (int i = 0; i < words; ++i) {
        std::string word = "w" + std::to_string(pick(random));
        const std::string heard = word;
        work.matcher.AddScriptWord(word, uint64_t(i));
        const int roll = percent(random);
        if (roll < 5)
            continue;
        work.markers.emplace_back(position += 8000, roll < 15 ? "w" + std::to_string(pick(random)) : heard);
        if (roll >= 95)
            work.markers.emplace_back(position += 8000, "w" + std::to_string(pick(random)));
    }
    work.markers.resize(size_t(words), {position += 8000, "uh"});
}

double SecondsToMatch(Workload& work, size_t& matches)
{
    std::vector<ScriptMatch> out;
    const auto start = std::chrono::steady_clock::now();
    work.matcher.Match(work.markers, out);
    matches = out.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MatchScript20kBeside10k(benchmark::State& state)
{
    SetLogSink([](PN::LogLevel, const std::string&) {}); // the matcher's stopwatch lines
    Workload large, small;
    Fill(large, 20000, 1);
    Fill(small, 10000, 2);
    std::vector<double> ratios, largeSeconds;
    size_t largeMatches = 0, smallMatches = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double l = SecondsToMatch(large, largeMatches);
            const double s = SecondsToMatch(small, smallMatches);
            ratios.push_back(l / s);
            largeSeconds.push_back(l);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(largeSeconds.begin(), largeSeconds.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
    state.counters["20k_median_s"] = largeSeconds[largeSeconds.size() / 2];
    state.counters["20k_matches"] = double(largeMatches);
    state.counters["10k_matches"] = double(smallMatches);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    state.SetLabel(ratios[ratios.size() / 2] <= 4.5 ? "target met" : "TARGET MISSED");
    SetLogSink({});
}

} // namespace

BENCHMARK(BM_MatchScript20kBeside10k)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
