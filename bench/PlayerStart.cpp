// Time from SoundPlayer::Play to the first played frame captured back through
// a JACK loopback (the stream's first output connected to its first input), on
// a running JACK server (bench/compare/playstart.sh starts a dummy one and sets
// JACK_DEFAULT_SERVER). Target: under three periods plus the buffer, i.e.
// counter periods below 4 with 256-frame periods and a 256-frame buffer.
// Without a server the benchmark is skipped.

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/SoundPlayer.h"
#include "AudioIO/Streamers.h"
#include "AudioHardware/support/JackPorts.h"
#include "Support/RunTool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr int kPeriod = 256;

// Each sample is 0.5, far above the 1e-3 that Onset counts as sound, so the very first played
// frame is detectable and no fade-in or zero crossing delays the measured onset.
class ConstantSound : public PN::SoundData {
public:
    ConstantSound() : SoundData(kRate, 2, PN::SampleTime(kRate)) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + count * 2, 0.5f);
        return int(count);
    }
};

// The moment the first sound came back after being armed.
struct Onset {
    // Set by the benchmark thread and cleared by the input callback, so one arming yields at most
    // one onset.
    std::atomic<bool> armed{false};
    // Steady-clock ticks since its epoch; 0 means nothing has come back yet.
    std::atomic<Clock::rep> at{0};
    // Length of the current run of silent frames, carried across callbacks and restarted by any
    // loud frame, armed or not.
    std::atomic<long> silentFrames{0};
    void Take(const float* frames, int count)
    {
        // One stamp serves the whole block, so an onset is dated to its callback, not to the
        // frame's place within the block.
        const Clock::rep now = Clock::now().time_since_epoch().count();
        for (int f = 0; f < count; ++f) {
            if (std::fabs(frames[f]) > 1e-3) {
                silentFrames = 0;
                if (armed.exchange(false))
                    at = now;
            } else {
                ++silentFrames;
            }
        }
    }
};

void BM_PlayToFirstCapturedFrame(benchmark::State& state)
{
    // Never start a server of our own: the comparison script owns the one used.
    setenv("JACK_NO_START_SERVER", "1", 0);
    const std::string identifier = "JACK Audio Connection Kit / io / system";
    if (!PN::FindAudioDevice(identifier, false).IsValid()) {
        state.SkipWithError("no JACK server (bench/compare/playstart.sh runs one)");
        return;
    }
    namespace AudioHW = PN::AudioHW;
    AudioHW::Configure(identifier, identifier, kPeriod, true);
    AudioHW::SetSampleRate(kRate);
    AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
    AudioHW::Apply(true, true);
    PN::PlayerHardware hw;
    hw.preferredBufferSize = [] { return long(kPeriod); };
    PN::SetPlayerHardware(hw);

    Onset onset;
    // The callback holds a reference to the local onset, so each return after this point removes
    // the destination first.
    const int dest = AudioHW::InputStreamer().AddDest(
        [&](const float* frames, int count, int) { onset.Take(frames, count); }, 1, kRate, {}, false, {});
    // The streams must be running before jack_lsp is asked, since their ports are looked up in its
    // output.
    AudioHW::SyncRunningState(true);
    std::vector<std::string> ports;
    std::istringstream lines(PNTest::RunToolQuietly({"jack_lsp"}).out);
    for (std::string line; std::getline(lines, line);)
        ports.push_back(line);
    const auto [out, in] = PNTest::FirstClientLoopPorts(ports);
    if (out.empty() || in.empty() || PNTest::RunToolQuietly({"jack_connect", out, in}).exitCode != 0) {
        AudioHW::InputStreamer().RemoveDest(dest);
        state.SkipWithError("could not loop the stream's ports back");
        return;
    }

    auto sound = std::make_shared<ConstantSound>();
    PN::SoundPlayer player(false);
    player.SetData(sound);
    const PN::MCEnsemble ranges(2, PN::Ensemble::FromRanges({{0, PN::SampleTime(kRate)}}));
    std::vector<double> frames;
    for (auto _ : state) {
        // Start from silence on the loop.
        const auto quietBy = Clock::now() + std::chrono::seconds(2);
        // Waits for 4 * 256 = 1024 silent frames in a row, about 21 ms, so the tail of the
        // previous play cannot pass for the new onset. After two seconds it goes on regardless.
        while (onset.silentFrames.load() < 4 * kPeriod && Clock::now() < quietBy)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Cleared before arming: in the other order, an onset stored between the two lines would
        // be wiped.
        onset.at = 0;
        onset.armed = true;
        const Clock::time_point start = Clock::now();
        player.Play(0, ranges, false, nullptr);
        const auto giveUp = start + std::chrono::seconds(2);
        // Polling every 50 microseconds adds nothing to the result, because the time used is the
        // one the callback stored.
        while (onset.at.load() == 0 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const Clock::rep at = onset.at.load();
        player.Stop();
        if (at == 0) {
            state.SkipWithError("nothing came back");
            // Leaves only the loop, so the cleanup below still runs.
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::duration(at) - start.time_since_epoch()).count();
        state.SetIterationTime(seconds);
        // For example, 0.016 s is 768 frames, reported below as 3 periods of 256.
        frames.push_back(seconds * kRate);
    }
    AudioHW::InputStreamer().RemoveDest(dest);
    AudioHW::SyncRunningState(true);
    PN::SetPlayerHardware({});
    if (!frames.empty()) {
        std::sort(frames.begin(), frames.end());
        // With all 20 iterations done this is index 10, the upper of the two middle values.
        state.counters["frames"] = frames[frames.size() / 2];
        state.counters["periods"] = frames[frames.size() / 2] / kPeriod;
        state.counters["max_periods"] = frames.back() / kPeriod;
    }
}
// Manual time keeps the wait for silence and the Stop call out of the reported figure.
BENCHMARK(BM_PlayToFirstCapturedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
BENCHMARK_MAIN();
