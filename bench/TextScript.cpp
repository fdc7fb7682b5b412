// The text-script window's formatting passes. Targets: highlighting a script
// of 20,000 words with 5,000 matched words costs at most 12 times one of
// 2,000 words with 500; loading a 200 kB rich text with its size runs at most
// 15 times a 20 kB one. Each figure is long ÷ short, paired per iteration.
// Needs a display; without one the program runs itself again under xvfb-run.

#include "ToolkitBenchMain.h"
#include "Ratios.h"
#include "Utils/Logging.h"
#include "Win/TextScriptWindow.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path is returned. The process id keeps simultaneous runs from sharing a
// file; callers remove it themselves.
std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = "/tmp/pn-bench-textscript-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A window over `words` words of plain text, and every fourth word matched,
// in runs of ten records.
struct Highlighted {
    explicit Highlighted(int words)
        : dialog(new wxDialog(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(700, 900)))
    {
        std::string text;
        for (int i = 0; i < words; ++i)
            text += "word" + std::to_string(i % 97) + (i % 12 == 11 ? ".\n" : " ");
        path = WriteFile("plain" + std::to_string(words), text);
        // The control is given the path, so the file has to be written first. The id differs by
        // size: 21000 for 20,000 words, 3000 for 2,000.
        script = std::make_unique<PN::MyRichText>(dialog, 1000 + words, nullptr, path);
        // Walks the text word by word to recover the offsets. Each word is followed by a space or
        // a full stop, so the search for its end succeeds for the last word too.
        size_t position = 0;
        for (int i = 0; i < words; ++i) {
            const size_t end = text.find_first_of(" .", position);
            if (i % 4 == 0) {
                PN::ScriptMatch m;
                // The length in bytes goes in the upper 32 bits, the offset in the lower 32. The
                // second match, word 4, starts after four six-byte steps: offset 24, length 5, so
                // (5 << 32) | 24.
                m.scriptReference = (uint64_t(end - position) << 32) | position;
                m.scriptWordIndex = i;
                // Matched words are four apart, so dividing by 40 puts ten in a chain: words 0 to
                // 36 get chain 0, words 40 to 76 chain 1.
                m.chainIndex = i / 40;
                matches.push_back(m);
            }
            position = text.find_first_not_of(" .\n", end);
        }
    }
    ~Highlighted()
    {
        // Members are destroyed only after this body, so the script is released by hand while the
        // dialog it was built on still exists.
        script.reset();
        dialog->Destroy();
        std::remove(path.c_str());
    }
    wxDialog* dialog;
    std::string path;
    std::unique_ptr<PN::MyRichText> script;
    std::vector<PN::ScriptMatch> matches;
};

void HighlightLongBesideShort(benchmark::State& state)
{
    // Both windows are built once, outside the timing. From the second iteration on, each is given
    // matches it has already been shown.
    Highlighted longer(20000), shorter(2000);
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        longer.script->ShowMatches(longer.matches);
        const auto middle = std::chrono::steady_clock::now();
        shorter.script->ShowMatches(shorter.matches);
        const auto end = std::chrono::steady_clock::now();
        // Only the long pass becomes the reported time; the short one enters through the ratio
        // alone. Timing them back to back lets a slow spell of the machine affect both.
        state.SetIterationTime(Seconds(middle - start));
        ratios.push_back(Seconds(middle - start) / Seconds(end - middle));
    }
    PNBench::ReportRatios(state, ratios);
}
BENCHMARK(HighlightLongBesideShort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

std::string RichText(size_t bytes)
{
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}\\f0 ";
    // Sizes cycle through 20, 24, 28, 32 and 36 half-points, that is 10 to 18 points, so
    // neighbouring groups always differ in size. Every third group is coloured and every sixth
    // ends a paragraph. Groups are added whole, so the text slightly exceeds the asked size.
    for (int i = 0; rtf.size() < bytes; ++i)
        rtf += "{\\fs" + std::to_string(20 + 4 * (i % 5)) + (i % 3 == 0 ? "\\cf1 " : " ") +
               "some words of a script in one size " + std::to_string(i) + "}" + (i % 6 == 5 ? "\\par\n" : " ");
    return rtf + "}";
}

void LoadRichTextLongBesideShort(benchmark::State& state)
{
    const std::string longer = WriteFile("long.rtf", RichText(200000));
    const std::string shorter = WriteFile("short.rtf", RichText(20000));
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(700, 900));
    std::vector<double> ratios;
    size_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Construction is what gets timed: the control is made from the file's path. The files are
        // written before the loop and the controls destroyed after the last clock reading, so
        // neither counts.
        auto a = std::make_unique<PN::MyRichText>(dialog, 1, nullptr, longer);
        const auto middle = std::chrono::steady_clock::now();
        auto b = std::make_unique<PN::MyRichText>(dialog, 2, nullptr, shorter);
        const auto end = std::chrono::steady_clock::now();
        runs = a->SizeRuns().size();
        state.SetIterationTime(Seconds(middle - start));
        ratios.push_back(Seconds(middle - start) / Seconds(end - middle));
        // The controls stay children of the dialog until it goes.
        a->Control()->Destroy();
        b->Control()->Destroy();
    }
    // The count comes from the long text in the last iteration.
    state.counters["size_runs"] = double(runs);
    PNBench::ReportRatios(state, ratios);
    dialog->Destroy();
    std::remove(longer.c_str());
    std::remove(shorter.c_str());
}
BENCHMARK(LoadRichTextLongBesideShort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The benchmarks create wx windows, so the toolkit's own runner takes the place of the usual
// BENCHMARK_MAIN.
int main(int argc, char** argv)
{
    return RunToolkitBenchmarks(argc, argv);
}
