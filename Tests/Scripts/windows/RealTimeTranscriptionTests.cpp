// Recording with a real-time transcription model chosen, in the real program
// under an X server of the test's own, with empty per-user folders and the
// recognition stand-in libraries named by the path settings: a metronome on a
// JACK dummy server is wired into the program's input while it records, the
// stand-ins hear each beep as a word, and the words come back as speech
// markers on the recording, each where sox finds its beep in the saved file.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/RunTool.h"
#include "standin/Onsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using PNTest::RunTool;
using PNTest::RunToolQuietly;

constexpr int kTranscriptionRate = 48000;
// A beep starts a burst once this much quiet came before it (the stand-ins' rule too).
constexpr int64_t kTranscriptionQuiet = kTranscriptionRate / 10;
constexpr float kTranscriptionThreshold = 0.05f;
// The metronome's beeps last 50 ms.
constexpr int64_t kTranscriptionBeep = kTranscriptionRate / 20;

// The program with its own X server and per-user folders, its log in a file,
// and the edits test's driver (program/edits_driver.scm) to ask it what it holds.
class TranscriptionSession : public PNTest::ProgramSession, public PNTest::EditsDriver {
public:
    explicit TranscriptionSession(const PNTest::ScratchFolder& scratch)
        : ProgramSession(scratch.Path(), {"transcription"}), EditsDriver(scratch / "driver")
    {
    }
};

// The mono samples of a file as sox decodes them, as floats.
std::vector<float> TranscriptionSamples(const std::string& path)
{
    const std::string bytes = RunTool({"sox", path, "-t", "f32", "-c", "1", "-"}).out;
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

struct TranscriptionMarker {
    int64_t position;
    std::string name;
};

// Each line "position name" of the driver's answer.
std::vector<TranscriptionMarker> TranscriptionMarkers(const std::string& answer)
{
    std::vector<TranscriptionMarker> markers;
    for (const std::string& line : PNTest::TextLines(answer)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            markers.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return markers;
}

// The program's JACK input ports, once it has opened them.
std::vector<std::string> ProgramInputPorts()
{
    std::vector<std::string> ports;
    const std::vector<std::string> lines = PNTest::TextLines(RunTool({"jack_lsp", "-p"}).out);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& port = lines[i];
        if (port.rfind("system:", 0) == 0 || port.rfind("pnbeeps:", 0) == 0 || port.rfind("\t", 0) == 0)
            continue;
        if (lines[i + 1].find("input") != std::string::npos)
            ports.push_back(port);
    }
    return ports;
}

struct TranscriptionCase {
    const char* name;
    const char* model;
    // Files that make the model installed, under the per-user data folder.
    std::vector<std::string> modelFiles;
    const char* libraryEnv;
    const char* library;
    const char* scriptEnv;
    std::string script;
    // How far before its beep a word may sit: whisper.cpp counts in 10 ms.
    int64_t early;
    // The name of the n-th word (from 1).
    std::function<std::string(size_t)> word;
};

TEST(RealTimeTranscription, WordsOfARecordingBecomeMarkersWhereTheirSoundIs)
{
    for (const char* tool : {"Xvfb", "xdotool", "sox", "jackd", "jack_metro", "jack_lsp", "jack_connect"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    const TranscriptionCase cases[] = {
        // The streaming model reports each word one chunk (0.3 s) late; the
        // recogniser takes the chunk off again.
        {"streaming (Zipformer)",
         "zipformer-rt-en-kroko",
         {"Peltrane/SherpaModels/zipformer-rt-en-kroko/encoder.onnx",
          "Peltrane/SherpaModels/zipformer-rt-en-kroko/decoder.onnx",
          "Peltrane/SherpaModels/zipformer-rt-en-kroko/joiner.onnx",
          "Peltrane/SherpaModels/zipformer-rt-en-kroko/tokens.txt"},
         "PELTRANE_SHERPA_LIBRARY",
         PN_SHERPA_STANDIN,
         "PN_SHERPA_STANDIN_SCRIPT",
         "online-onsets 0.05 0.3 BEEP\n",
         24,
         [](size_t n) { return "BEEP" + std::to_string(n); }},
        {"Whisper real-time",
         "whisper-tiny.en",
         {"Peltrane/Whisper/ggml-tiny.en.bin"},
         "PELTRANE_WHISPER_LIBRARY",
         PN_WHISPER_STANDIN,
         "PN_WHISPER_STANDIN_SCRIPT",
         "onsets 0.05 beep\n",
         480 + 24,
         [](size_t) { return std::string("beep"); }},
    };
    for (const TranscriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        bool failed = true;
        struct Keep {
            PNTest::ScratchFolder& folder;
            bool& failed;
            ~Keep()
            {
                if (failed) {
                    folder.Keep();
                    std::cout << "Kept: " << folder.Path() << std::endl;
                }
            }
        } keep{scratch, failed};

        const std::string take = scratch / "take.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", std::to_string(kTranscriptionRate), "-b", "16", "-c", "1",
                                       take, "trim", "0", "1"}),
                  "");
        PNTest::JackDummyServer jack(kTranscriptionRate, 256);
        ASSERT_TRUE(jack.Running());
        // Two beeps a second, 50 ms each: a burst after 450 ms of quiet.
        const pid_t beeps = PNTest::StartTool({"jack_metro", "-n", "pnbeeps", "-b", "120", "-f", "1000", "-A", "0.5",
                                               "-D", "50"},
                                              PNTest::OutputTo(scratch / "metro.log"));
        ASSERT_GT(beeps, 0);
        struct StopBeeps {
            pid_t pid;
            ~StopBeeps()
            {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        } stopBeeps{beeps};

        TranscriptionSession session(scratch);
        ASSERT_TRUE(session.HasDisplay());
        for (const std::string& file : c.modelFiles) {
            const std::string path = scratch / ("data/" + file);
            ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", path.substr(0, path.rfind('/'))}), "");
            PNTest::WriteFile(path, "not really a model");
        }
        PNTest::WriteFile(scratch / "script", c.script);
        setenv(c.libraryEnv, c.library, 1);
        setenv(c.scriptEnv, (scratch / "script").c_str(), 1);
        const std::string window = session.OpenWithDriver(take, "^take\\.wav");
        ASSERT_FALSE(window.empty());

        // Speech › Real-Time Transcription: the model typed into its field.
        session.Send("(run-real-time-model-choice)");
        const std::string dialog = session.WaitForWindow("^Real-Time Transcription$");
        ASSERT_FALSE(dialog.empty()) << session.Log();
        TranscriptionSession::Keys(dialog, {"ctrl+a"});
        RunToolQuietly({"xdotool", "type", "--delay", "30", c.model});
        TranscriptionSession::Keys(dialog, {"Return"});
        ASSERT_TRUE(session.Answer()) << session.Log();
        EXPECT_EQ("(" + std::string(c.model) + " #t en)",
                  session.Ask("(locale-for-real-time-speech-recognition)").value_or("no answer"));

        // Transport › Record by its shortcut; the beeps come in once it runs.
        TranscriptionSession::Keys(window, {"ctrl+r"});
        ASSERT_TRUE(PNTest::WaitUntil([&] { return session.Ask("(is-recording 0)") == "#t"; })) << session.Log();
        std::vector<std::string> inputs;
        ASSERT_TRUE(PNTest::WaitUntil([&] { return !(inputs = ProgramInputPorts()).empty(); }))
            << RunTool({"jack_lsp", "-p"}).out;
        for (const std::string& input : inputs)
            ASSERT_TRUE(jack.Connect("pnbeeps:120_bpm", input)) << input;
        // About four seconds of beeps, more than a Whisper window's step.
        ASSERT_TRUE(PNTest::WaitUntil([&] {
            const auto frames = session.Ask("(sound-effect-max-frame-count (current-effect 0))");
            return frames && std::atoll(frames->c_str()) > 6 * kTranscriptionRate;
        })) << session.Log();
        TranscriptionSession::Keys(window, {"ctrl+period"});
        ASSERT_TRUE(PNTest::WaitUntil([&] { return session.Ask("(is-recording 0)") == "#f"; })) << session.Log();
        TranscriptionSession::Keys(window, {"ctrl+s"});
        ASSERT_TRUE(PNTest::WaitUntil([&] {
            return RunTool({"xdotool", "getwindowname", window}).out.find('*') == std::string::npos;
        })) << session.Log();

        // Where the beeps are in what was saved, as sox reads it.
        const std::vector<float> samples = TranscriptionSamples(take);
        std::vector<int64_t> onsets;
        PNStandIn::OnsetFinder(kTranscriptionThreshold, kTranscriptionQuiet, true)
            .Feed(samples.data(), int64_t(samples.size()), onsets);
        ASSERT_LE(4u, onsets.size()) << "the beeps were not recorded";
        // A beep that the stop cut to a few milliseconds may or may not be
        // heard as a word. The recording went in at the start, before the
        // take's second of silence, so it ends a second before the file.
        const int64_t recordingEnd = int64_t(samples.size()) - kTranscriptionRate;
        const size_t cut = onsets.back() + kTranscriptionBeep / 2 > recordingEnd ? 1 : 0;

        // The last words come once the recogniser has heard the end.
        std::vector<TranscriptionMarker> markers;
        const std::string ask =
            "(string-join (map (lambda (m) (string-append (number->string (car m)) \" \" (cdr m))) "
            "(sound-effect-list-speech-markers (current-effect 0))) \"\\n\")";
        const auto heard = [&](size_t words) {
            markers = TranscriptionMarkers(session.Ask(ask).value_or(""));
            return markers.size() >= words;
        };
        if (PNTest::WaitUntil([&] { return heard(onsets.size() - cut); }) && cut)
            PNTest::WaitUntil([&] { return heard(onsets.size()); }, std::chrono::seconds(5));
        ASSERT_LE(onsets.size() - cut, markers.size()) << session.Ask(ask).value_or("");
        ASSERT_GE(onsets.size(), markers.size()) << session.Ask(ask).value_or("");
        for (size_t i = 0; i < markers.size(); ++i) {
            EXPECT_LE(markers[i].position, onsets[i] + 24) << "word " << i + 1 << " after its beep";
            EXPECT_GE(markers[i].position, onsets[i] - c.early) << "word " << i + 1 << " before its beep";
            EXPECT_EQ("\"" + c.word(i + 1), markers[i].name);
        }
        failed = testing::Test::HasFailure();
    }
}

} // namespace
