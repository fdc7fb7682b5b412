// Reading a recording into the Whisper recogniser's buffer: 10 minutes of
// 44.1 kHz sound (the WAV file PN_BENCH_WAV names, as bench/compare/whisper-input.sh
// gives it, or a tone in memory) converted to 16 kHz floats, as the worker does
// before the inference.
//
// Speech rendering: a 2,000-word text (the file PN_BENCH_TEXT names, as
// bench/compare/speech.sh gives it, or one made here) rendered through the
// speech synthesizer at the engine's own rate and read to its end, measured
// in processor time of the whole process (the synthesis runs on its own thread).
//
// Script matching: a 20,000-word script against 20,000 recognised words
// beside 10,000 against 10,000, taking turns. The scan is one pass over
// script words × marker words, so the larger case should cost four times the
// smaller one; the target is a ratio of at most 4.5 (min/median/max over the
// paired rounds). The process's peak resident size shows that memory grows
// with the matching pairs (a few megabytes), not with the 400-million-cell table.
//
// Unpacking a sherpa model archive (the bzip2 tar that PN_BENCH_ARCHIVE names,
// as bench/compare/sherpa-unpack.sh gives it) into its model folder, through
// tar; the processor time of the program and of its tar child is reported.

#include "Ratios.h"
#include "Effects/Speech/SpeechSynthesizer.h"
#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/ReadSoundFile.h"
#include "Speech/ScriptMatcher.h"
#include "Speech/SherpaArchive.h"
#include "Speech/SherpaModels.h"
#include "Speech/WhisperRecognizer.h"
#include "Utils/Logging.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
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
    PN::SampleTime position = 0;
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
    std::sort(largeSeconds.begin(), largeSeconds.end());
    PNBench::ReportRatios(state, ratios);
    state.counters["20k_median_s"] = largeSeconds[largeSeconds.size() / 2];
    state.counters["20k_matches"] = double(largeMatches);
    state.counters["10k_matches"] = double(smallMatches);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    state.SetLabel(ratios[ratios.size() / 2] <= 4.5 ? "target met" : "TARGET MISSED");
    SetLogSink({});
}

class ToneData : public SoundData {
public:
    ToneData(double rate, PN::SampleTime frames) : SoundData(rate, 1, frames) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime i = 0; i < count; ++i)
            out[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(first + i) / FrameRate()));
        return int(count);
    }
};

void BM_ReadWhisperInput(benchmark::State& state)
{
    SoundDataPtr data;
    if (const char* wav = std::getenv("PN_BENCH_WAV")) {
        RegisterFileFormats();
        data = ReadSoundFile(wav);
    } else {
        data = std::make_shared<ToneData>(44100.0, PN::SampleTime(44100) * 600);
    }
    size_t samples = 0;
    for (auto _ : state) {
        const std::vector<float> input = SpeechRecognizerWhisper::ReadInput(data, 0);
        samples = input.size();
        benchmark::DoNotOptimize(input.data());
    }
    state.counters["samples_16k"] = double(samples);
}

std::string SpeechBenchText()
{
    if (const char* path = std::getenv("PN_BENCH_TEXT")) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static const char* const kSentences[] = {
        "The committee met on a grey morning to weigh the proposal once more.",
        "Nobody expected the river to rise so quickly after three dry weeks.",
        "She wrote the numbers down, checked them twice, and sent the letter.",
        "A small boat drifted past the harbour wall while the gulls complained.",
    };
    std::string text;
    for (int words = 0, i = 0; words < 2000; ++i) {
        const std::string sentence = kSentences[i % 4];
        text += sentence + " ";
        words += int(std::count(sentence.begin(), sentence.end(), ' ')) + 1;
    }
    return text;
}

void BM_RenderSpeech(benchmark::State& state)
{
    SetLogSink([](PN::LogLevel, const std::string&) {}); // a line for every synthesis thread
    const std::string text = SpeechBenchText();
    auto synth = MakeSpeechSynthesizer();
    synth->SelectVoice("gmw/en-US");
    std::vector<float> buffer(8192);
    PN::SampleTime frames = 0;
    for (auto _ : state) {
        SoundSourcePtr source = MakeSpeechSource(synth, text, 22050, 1);
        frames = 0;
        for (int n; (n = source->GetSamples(buffer.data(), 8192)) > 0;)
            frames += n;
    }
    state.counters["speech_s"] = double(frames) / 22050;
    SetLogSink({});
}

double ProcessorMilliseconds()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

void BM_ExtractSherpaArchive(benchmark::State& state)
{
    const char* archive = std::getenv("PN_BENCH_ARCHIVE");
    if (!archive) {
        state.SkipWithError("PN_BENCH_ARCHIVE names no archive (bench/compare/sherpa-unpack.sh gives one)");
        return;
    }
    SetLogSink([](PN::LogLevel, const std::string&) {});
    const uint64_t size = std::filesystem::file_size(archive);
    static SherpaModelSpec row = {"parakeet-bench", "Bench", SherpaModelKind::Parakeet, 0, 80, 0.0f,
                                  "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
    row.archiveSize = size;
    SetSherpaModelTable({&row, 1});
    double processor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(SherpaModelFolder(row.id));
        std::filesystem::create_directories(SherpaModelFolder(row.id));
        // Unpacking deletes the archive: it gets a link of its own.
        std::filesystem::create_hard_link(archive, SherpaArchivePath(row.id));
        state.ResumeTiming();
        const double before = ProcessorMilliseconds();
        std::string error;
        if (!ExtractSherpaArchive(row.id, SherpaArchivePath(row.id), {}, error))
            state.SkipWithError(error.c_str());
        processor = ProcessorMilliseconds() - before;
    }
    state.counters["processor_ms"] = processor;
    SetSherpaModelTable({});
    SetLogSink({});
}

} // namespace

BENCHMARK(BM_RenderSpeech)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->MeasureProcessCPUTime();
BENCHMARK(BM_ExtractSherpaArchive)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(BM_ReadWhisperInput)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_MatchScript20kBeside10k)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
