#pragma once
// The test plug-ins the build makes, and helpers to feed and render them.

#include <cstdint>
#include <string>
#include <vector>

namespace PN {
class PluginInterface;
}

namespace PNTest {

// The bundle built from our own declarations and its classes' id texts.
std::string TinyBundle();
std::string TinyLibrary();
// The same module with only the recorder and sidechain effects and the synth
// under the controller category.
std::string TinyProbeBundle();
extern const char* const kTinyRecorder;
extern const char* const kTinySidechain;
extern const char* const kTinySynth;
extern const char* const kTinyNoCreate;
extern const char* const kTinyNoInitialize;
extern const char* const kTinyNoProcessor;
extern const char* const kTinyNo32Bit;
extern const char* const kTinyNoOutput;

// The module whose effects have scripted editors: one effect that is its own
// controller, one with a controller class of its own; and a function it
// exports for tests (null while it is not loaded).
std::string TinyEditorBundle();
extern const char* const kTinyEditorSingle;
extern const char* const kTinyEditorSplit;
void* TinyEditorHook(const char* name);

// A framework-built bundle ("PNTestGain", "PNTestGainDelay", "PNTestMonoGain").
std::string DPFBundle(const std::string& name);
// The id text of the bundle's one effect class.
std::string EffectClassId(const std::string& bundle);

// A stand-in VST2 library ("Gain", "Shell", "Delay", "Noisy", "Hanging",
// "BothEntries", "MonoToStereo", "Crashing", "Editor") and a hook it exports (null while
// it is not loaded).
std::string StandInVST2(const std::string& kind);
void* StandInHook(const std::string& kind, const char* name);

// The built program, started as the probe child.
std::string PeltraneProgram();

// An installed Debian VST2 library ("/usr/lib/vst/..."), or empty when the
// package is missing.
std::string InstalledVST2(const std::string& path);

// A function the tiny module exports for tests; null while it is not loaded.
void* TinyHook(const char* name);

// Interleaved input served to an instance through its render callback; zeros
// after the end.
struct InputFeed {
    std::vector<float> samples;
    int channels = 2;
    std::size_t position = 0; // in frames
    static std::int64_t Callback(int frames, float* buffer, void* user);
};

// A sine made by sox: `frames` frames of `channels` channels at 48 kHz.
std::vector<float> SoxSine(int channels, int frames, double frequency = 440.0);

// InitRender, Render in calls of `callFrames`, FinishRender.
std::vector<float> RenderThrough(PN::PluginInterface& plugin, InputFeed& feed, int frames, int callFrames = 8192,
                                 double rate = 48000.0);

} // namespace PNTest
