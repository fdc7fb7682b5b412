// Procedures that the constructor tests use: the same nodes built directly
// (the reference a constructor's node must render like), every sample of a
// node, the settings a node holds, the error-box hook's calls, and a reader
// that renders a node on its own thread while the script changes it.

#include "Effects/AmplifyEffect.h"
#include "Effects/FadingEffect.h"
#include "Effects/FrameRateEffects.h"
#include "Effects/MixEffect.h"
#include "Effects/NormalizeEffect.h"
#include "Effects/PitchSpeedEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/ReverseEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "FileFormats/RegisterFileFormats.h"
#include "SchemeFunctions/EffectConstructorProcedures.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WaveGeneratorParamsClass.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/Conversions.h"

#include <libguile.h>
#include <sndfile.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace PN {
namespace {

double Real(SCM args, int index)
{
    return scm_to_double(scm_list_ref(args, scm_from_int(index)));
}

int Int(SCM args, int index)
{
    return scm_to_int(scm_list_ref(args, scm_from_int(index)));
}

bool Truth(SCM args, int index)
{
    return scm_is_true(scm_list_ref(args, scm_from_int(index)));
}

// (test-native-node kind dependency args): the node a constructor should
// give, built without the scripts' conversions.
sound_effect test_native_node(SCM kind, const sound_effect& dep, SCM args)
{
    const std::string k = FromSCM<std::string>(scm_symbol_to_string(kind), 1, "test-native-node");
    const SoundEffectPtr& d = dep.Get();
    SoundEffect* node = nullptr;
    if (k == "amplify")
        node = new AmplifyEffect(d, Real(args, 0));
    else if (k == "fading")
        node = new FadingEffect(d, Real(args, 0), Real(args, 1), Int(args, 2), Real(args, 3));
    else if (k == "normalize")
        node = new NormalizeEffect(d, unsigned(Int(args, 0)), Real(args, 1), Int(args, 2), Truth(args, 3),
                                   Real(args, 4), Truth(args, 5), Real(args, 6), Truth(args, 7), Real(args, 8),
                                   Truth(args, 9), Truth(args, 10), Truth(args, 11));
    else if (k == "reverse")
        node = new ReverseEffect(d);
    else if (k == "frame-rate-convertion")
        node = new FrameRateConvertionEffect(d, Real(args, 0));
    else if (k == "frame-rate-changer")
        node = new FrameRateChangerEffect(d, Real(args, 0));
    else if (k == "pitch-speed") {
        PitchSpeedParams p;
        p.time = Real(args, 0);
        p.pitch = Real(args, 1);
        p.quality = Int(args, 2);
        p.formant = Real(args, 3);
        p.lambda = Int(args, 4);
        p.doPitchCorrection = Truth(args, 5);
        p.tuning = Real(args, 6);
        p.slurSpeed = Real(args, 7);
        node = new PitchSpeedEffect(0, d, p);
    } else
        scm_misc_error("test-native-node", "unknown kind ~S", scm_list_1(kind));
    return sound_effect(SoundEffectPtr(node));
}

// (test-render node): one f32vector per channel, after the node's processing.
SCM test_render(const sound_effect& node)
{
    // Nodes that measure first hear their measurement on the main loop.
    static const bool installed = [] {
        PNTest::TestMainLoop::Instance().Install();
        return true;
    }();
    (void)installed;
    if (!Testing::ProcessToEnd(node.Get()))
        return SCM_BOOL_F;
    const std::vector<std::vector<float>> channels = Testing::Render(node.Get());
    SCM list = SCM_EOL;
    for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
        SCM v = scm_make_f32vector(scm_from_size_t(it->size()), scm_from_double(0));
        scm_t_array_handle handle;
        size_t length = 0;
        ssize_t step = 0;
        float* out = scm_f32vector_writable_elements(v, &handle, &length, &step);
        std::copy(it->begin(), it->end(), out);
        scm_array_handle_release(&handle);
        list = scm_cons(v, list);
    }
    return list;
}

// (test-pitch-speed-params node): (time pitch quality formant lambda
// correction tuning slur), or #f for another node.
SCM test_pitch_speed_params(const sound_effect& node)
{
    const auto* effect = dynamic_cast<const PitchSpeedEffect*>(node.Get().get());
    if (!effect)
        return SCM_BOOL_F;
    const PitchSpeedParams p = effect->Params();
    return scm_list_n(scm_from_double(p.time), scm_from_double(p.pitch), scm_from_int(p.quality),
                      scm_from_double(p.formant), scm_from_int(p.lambda), scm_from_bool(p.doPitchCorrection),
                      scm_from_double(p.tuning), scm_from_double(p.slurSpeed), SCM_UNDEFINED);
}

SCM test_amplify_gain(const sound_effect& node)
{
    const auto* effect = dynamic_cast<const AmplifyEffect*>(node.Get().get());
    return effect ? scm_from_double(effect->Gain(0)) : SCM_BOOL_F;
}

// (test-wave-params p): (kind frequency end-frequency amplitude adjust).
SCM test_wave_params(const wave_generator_params& p)
{
    const WaveGeneratorParams& w = p.Get();
    return scm_list_5(scm_from_int(w.Kind()), scm_from_double(w.Frequency()), scm_from_double(w.EndFrequency()),
                      scm_from_double(w.Amplitude()), scm_from_bool(w.AdjustFrequency()));
}

std::mutex callsMutex;
std::vector<std::pair<std::string, bool>> presentErrorCalls; // guarded by callsMutex

// (test-present-error-calls): the error boxes asked for since the last call, as
// (path . cache-full) pairs, oldest first.
SCM test_present_error_calls()
{
    std::lock_guard<std::mutex> lock(callsMutex);
    SCM list = SCM_EOL;
    for (auto it = presentErrorCalls.rbegin(); it != presentErrorCalls.rend(); ++it)
        list = scm_cons(scm_cons(scm_from_utf8_string(it->first.c_str()), scm_from_bool(it->second)), list);
    presentErrorCalls.clear();
    return list;
}

// A reader that renders the node over and over on its own thread.
struct BackgroundReader {
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread thread;
};
BackgroundReader* reader = nullptr;

void test_start_reading(const sound_effect& node)
{
    reader = new BackgroundReader;
    reader->thread = std::thread([node = node.Get(), r = reader] {
        while (!r->stop.load()) {
            SoundDataPtr data = node->MakeSoundData(true);
            std::vector<float> buffer(size_t(std::max(data->ChannelCount(), 1)) * 256);
            for (PN::SampleTime f = 0; f < data->FrameCount(0) && !r->stop.load(); f += 256)
                data->GetSamples(buffer.data(), f, std::min<PN::SampleTime>(256, data->FrameCount(0) - f));
            ++r->passes;
        }
    });
}

// Waits for at least one whole pass, then stops and joins; the passes read.
int test_stop_reading()
{
    while (reader->passes.load() == 0)
        std::this_thread::yield();
    reader->stop = true;
    reader->thread.join();
    const int passes = reader->passes.load();
    delete reader;
    reader = nullptr;
    return passes;
}

// (test-write-cue-wav path rate frames positions): a mono 16-bit WAV of
// silence with a cue point at each position, written by libsndfile.
bool test_write_cue_wav(const std::string& path, int rate, int frames, SCM positions)
{
    const std::vector<int> cues = FromSCM<std::vector<int>>(positions, 4, "test-write-cue-wav");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    SF_CUES table{};
    table.cue_count = uint32_t(std::min<size_t>(cues.size(), 100));
    for (uint32_t i = 0; i < table.cue_count; ++i) {
        table.cue_points[i].indx = int32_t(i + 1);
        table.cue_points[i].position = uint32_t(cues[i]);
        table.cue_points[i].fcc_chunk = 0x61746164; // "data"
        table.cue_points[i].sample_offset = uint32_t(cues[i]);
    }
    const bool cued = sf_command(file, SFC_SET_CUE, &table, sizeof table) == SF_TRUE;
    std::vector<short> silence(size_t(frames), 0);
    const bool written = sf_write_short(file, silence.data(), frames) == frames;
    sf_close(file);
    return cued && written;
}

} // namespace

void RegisterEffectTestProcedures()
{
    RegisterFileFormats();
    RegisterBuiltInEffects();
    SetPresentErrorHook([](const std::string& path, bool cacheFull) {
        std::lock_guard<std::mutex> lock(callsMutex);
        presentErrorCalls.emplace_back(path, cacheFull);
    });
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-native-node", test_native_node),
        PN_SCHEME_PROCEDURE("test-render", test_render),
        PN_SCHEME_PROCEDURE("test-pitch-speed-params", test_pitch_speed_params),
        PN_SCHEME_PROCEDURE("test-amplify-gain", test_amplify_gain),
        PN_SCHEME_PROCEDURE("test-wave-params", test_wave_params),
        PN_SCHEME_PROCEDURE("test-present-error-calls", test_present_error_calls),
        PN_SCHEME_PROCEDURE("test-start-reading", test_start_reading),
        PN_SCHEME_PROCEDURE("test-stop-reading", test_stop_reading),
        PN_SCHEME_PROCEDURE("test-write-cue-wav", test_write_cue_wav),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
