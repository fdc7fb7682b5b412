// Procedures that let the Scheme speech tests set the scene: scratch folders
// for caches and models, the stand-in recognition libraries, a loopback model
// server, fixture rows for the sherpa catalogue, the null audio output, the
// main loop that carries reports from worker threads, reading a processed
// node's samples, and synthesizers that fail on purpose. Nodes over sound
// files come from the analysis tests' procedures.

#include "AudioHardware/support/AudioTestEnv.h"
#include "EffectStack/EffectProcessor.h"
#include "EffectStack/EffectStack.h"
#include "Effects/support/EffectsTesting.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/SpeechProcedures.h"
#include "Speech/SherpaModels.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Support/LoopbackServer.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <libguile.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace PN {
namespace {

PNTest::ScratchFolder& Scratch()
{
    // The interpreter's threads and the stand-ins use it until the process ends.
    static auto* folder = new PNTest::ScratchFolder;
    static const bool removedAtExit = std::atexit([] { delete folder; }) == 0;
    (void)removedAtExit;
    return *folder;
}

PNTest::TestMainLoop& Loop()
{
    static const bool installed = [] {
        PNTest::TestMainLoop::Instance().Install();
        return true;
    }();
    (void)installed;
    return PNTest::TestMainLoop::Instance();
}

// (test-scratch-folder): a folder for this process, which also holds the
// cache files and, as XDG_DATA_HOME, the installed models.
std::string test_scratch_folder()
{
    static const bool set = [] {
        SetCacheFolder(Scratch().Path());
        setenv("XDG_DATA_HOME", (Scratch() / "data").c_str(), 1);
        return true;
    }();
    (void)set;
    return Scratch().Path();
}

std::string test_whisper_stand_in() { return PN_WHISPER_STANDIN; }
std::string test_sherpa_stand_in() { return PN_SHERPA_STANDIN; }

// (test-null-audio): the default output becomes an ALSA null PCM; #f where
// such output is too slow to use (ThreadSanitizer).
bool test_null_audio()
{
    static auto* config = new PNTest::AlsaNullConfig(Scratch().Path(), {"pn_speech_out"});
    (void)config;
    return !PNTest::kAlsaNullTooSlow;
}

std::unique_ptr<PNTest::LoopbackServer>& Server()
{
    static std::unique_ptr<PNTest::LoopbackServer> server;
    return server;
}

// (test-start-model-server folder): a file server on 127.0.0.1 over folder;
// its base address.
std::string test_start_model_server(const std::string& folder)
{
    Server() = std::make_unique<PNTest::LoopbackServer>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory", folder});
    return Server()->Address();
}

void test_stop_model_server() { Server().reset(); }

// (test-sherpa-rows '((id . archive-bytes) ...)): Parakeet rows in place of
// the catalogue, for fixture archives.
void test_sherpa_rows(SCM rows)
{
    static std::vector<std::string> ids;
    static std::vector<SherpaModelSpec> specs;
    const auto pairs = CatchSchemeError(
        [&] { return FromSCM<std::vector<std::pair<std::string, int64_t>>>(rows, 1, "test-sherpa-rows"); });
    ids.clear();
    specs.clear();
    for (const auto& row : pairs)
        ids.push_back(row.first);
    for (size_t i = 0; i < pairs.size(); ++i)
        specs.push_back({ids[i].c_str(), "Fixture", SherpaModelKind::Parakeet, uint64_t(pairs[i].second), 80, 0.0f,
                         "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"});
    SetSherpaModelTable(specs);
}

// (test-run-until thunk ms): runs the main loop until thunk answers true;
// whether it did within ms.
bool test_run_until(SCM thunk, int ms)
{
    return Loop().RunUntil(
        [&] {
            bool answer = true; // an error in the thunk ends the wait
            CatchGuileErrors([&] { answer = scm_is_true(scm_call_0(thunk)); });
            return answer;
        },
        std::chrono::milliseconds(ms));
}

// (test-run-for ms): runs the main loop for ms, for reports that must not come.
void test_run_for(int ms)
{
    Loop().RunUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// (test-process-node e): the node on top of a document's edit stack of its
// own until the background processor has finished it; #f when that takes
// more than a minute.
bool test_process_node(const sound_effect& e)
{
    Loop();
    EffectProcessor processor;
    EffectStack stack(&processor);
    stack.AddEffect(e.Get());
    return Loop().RunUntil([&] { return e.Get()->IsProcessed() && !processor.IsBusy(); }, std::chrono::minutes(1));
}

// (test-node-samples e channel begin end): frames [begin, end) of a channel as an f32vector.
SCM test_node_samples(const sound_effect& e, int channel, SCM begin, SCM end)
{
    const PN::SampleTime first = scm_to_int64(begin), last = scm_to_int64(end);
    std::vector<float> samples(size_t(std::max<PN::SampleTime>(last - first, 0)));
    SoundDataPtr data = e.Get()->MakeSoundData(false);
    if (!samples.empty())
        data->GetSamplesForChannel(channel, samples.data(), first, PN::SampleTime(samples.size()));
    SCM out = scm_make_f32vector(scm_from_size_t(samples.size()), scm_from_double(0));
    for (size_t i = 0; i < samples.size(); ++i)
        scm_f32vector_set_x(out, scm_from_size_t(i), scm_from_double(samples[i]));
    return out;
}

// (test-write-node-samples e path): every frame, interleaved 32-bit floats, for sox.
void test_write_node_samples(const sound_effect& e, const std::string& path)
{
    const std::vector<std::vector<float>> channels = Testing::Render(e.Get());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved;
    for (size_t f = 0; f < frames; ++f)
        for (const auto& channel : channels)
            interleaved.push_back(channel[f]);
    PNTest::WriteFile(path, std::string(reinterpret_cast<const char*>(interleaved.data()),
                                        interleaved.size() * sizeof(float)));
}

// (test-tool-output argv): what a tool wrote on both its outputs (sox reports
// its statistics on standard error); #f when it failed.
SCM test_tool_output(SCM argv)
{
    const auto args = CatchSchemeError([&] { return FromSCM<std::vector<std::string>>(argv, 1, "test-tool-output"); });
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult result = PNTest::RunToolWith(args, options);
    return result.exitCode == 0 ? ToSCM(result.out) : SCM_BOOL_F;
}

// A synthesizer whose every operation fails.
class BrokenSynthesizer : public SpeechSynthesizer {
public:
    [[noreturn]] static void Fail() { throw std::runtime_error("the synthesizer failed"); }
    void SelectVoice(const std::string&) override { Fail(); }
    void SetRate(double) override { Fail(); }
    void SetPitch(double) override { Fail(); }
    double GetRate() const override { Fail(); }
    double GetPitch() const override { Fail(); }
    void SpeakText(const std::string&) override { Fail(); }
    void StopSpeaking() override { Fail(); }
    bool IsSpeaking() const override { Fail(); }
    SoundSourcePtr SpeakToEffect(const std::string&, double) override { Fail(); }
};

int gProbes = 0;

// (test-synthesizer-maker kind): how synthesizers are made from now on:
// 'throwing (every attempt throws "no speech engine here"), 'broken (made,
// but every operation fails), 'none (nothing is made), or 'counting (the real
// one); each attempt is counted, see (test-synthesizer-attempts).
void test_synthesizer_maker(const GuileSymbol& kind)
{
    const std::string name = kind.Name();
    SetSpeechSynthesizerMaker([name]() -> SpeechSynthesizerPtr {
        ++gProbes;
        if (name == "throwing")
            throw std::runtime_error("no speech engine here");
        if (name == "broken")
            return std::make_shared<BrokenSynthesizer>();
        if (name == "none")
            return nullptr;
        return MakeSpeechSynthesizer();
    });
}

int test_synthesizer_attempts() { return gProbes; }

} // namespace

void RegisterSpeechTestProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-scratch-folder", test_scratch_folder),
        PN_SCHEME_PROCEDURE("test-whisper-stand-in", test_whisper_stand_in),
        PN_SCHEME_PROCEDURE("test-sherpa-stand-in", test_sherpa_stand_in),
        PN_SCHEME_PROCEDURE("test-null-audio", test_null_audio),
        PN_SCHEME_PROCEDURE("test-start-model-server", test_start_model_server),
        PN_SCHEME_PROCEDURE("test-stop-model-server", test_stop_model_server),
        PN_SCHEME_PROCEDURE("test-sherpa-rows", test_sherpa_rows),
        PN_SCHEME_PROCEDURE("test-run-until", test_run_until),
        PN_SCHEME_PROCEDURE("test-run-for", test_run_for),
        PN_SCHEME_PROCEDURE("test-process-node", test_process_node),
        PN_SCHEME_PROCEDURE("test-node-samples", test_node_samples),
        PN_SCHEME_PROCEDURE("test-write-node-samples", test_write_node_samples),
        PN_SCHEME_PROCEDURE("test-tool-output", test_tool_output),
        PN_SCHEME_PROCEDURE("test-synthesizer-maker", test_synthesizer_maker),
        PN_SCHEME_PROCEDURE("test-synthesizer-attempts", test_synthesizer_attempts),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
