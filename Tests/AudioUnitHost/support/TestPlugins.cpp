/*
 * Locates the plug-in bundles and libraries the tests load, looks up hooks in those already
 * loaded, and renders audio through a plug-in. The paths come from build-time macros, and the hook
 * lookups reuse the same path functions, so a hook is sought in the very file the path names. For
 * a render, samples go into an InputFeed, which RenderThrough hands to the plug-in as its input
 * callback and user pointer. The feed keeps its own read position, so a second render with the
 * same feed carries on where the first stopped.
 */
#include "AudioUnitHost/support/TestPlugins.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "AudioUnitHost/VST3ModuleSearch.h"
#include "Platform/VST3/Module.h"
#include "PluginInterface/PluginInterface.h"
#include "Support/RunTool.h"

namespace PNTest {

const char* const kTinyRecorder = "504E5431000000010A0B0C0D0E0F1011";
const char* const kTinySidechain = "504E5431000000020A0B0C0D0E0F1011";
const char* const kTinySynth = "504E5431000000030A0B0C0D0E0F1011";
const char* const kTinyNoCreate = "504E5431000000040A0B0C0D0E0F1011";
const char* const kTinyNoInitialize = "504E5431000000050A0B0C0D0E0F1011";
const char* const kTinyNoProcessor = "504E5431000000060A0B0C0D0E0F1011";
const char* const kTinyNo32Bit = "504E5431000000070A0B0C0D0E0F1011";
const char* const kTinyNoOutput = "504E5431000000080A0B0C0D0E0F1011";

const char* const kTinyEditorSingle = "504E5445000000010A0B0C0D0E0F1011";
const char* const kTinyEditorSplit = "504E5445000000020A0B0C0D0E0F1011";

std::string TinyEditorBundle()
{
    return PN_TINY_EDITOR_BUNDLE;
}

// RTLD_NOLOAD finds the library only if the process already has it, so the result is null before
// the plug-in is loaded. The pointer holds no reference: it is valid only while something else
// keeps the library loaded.
void* TinyEditorHook(const char* name)
{
    const std::string library = TinyEditorBundle() + "/Contents/x86_64-linux/PNTinyEditor.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

std::string TinyBundle()
{
    return PN_TINY_BUNDLE;
}

std::string TinyProbeBundle()
{
    return PN_TINY_PROBE_BUNDLE;
}

std::string TinyLibrary()
{
    return TinyBundle() + "/Contents/x86_64-linux/PNTiny.so";
}

std::string DPFBundle(const std::string& name)
{
    return std::string(PN_DPF_PLUGINS) + "/" + name + ".vst3";
}

// Takes the first class in the factory's order with the audio effect category, so classes of other
// categories are passed over.
std::string EffectClassId(const std::string& bundle)
{
    const auto module = PN::LoadVST3Module(bundle);
    for (const auto& info : module->getFactory().classInfos())
        if (info.category() == "Audio Module Class")
            return info.IDText();
    throw std::runtime_error("no effect class in " + bundle);
}

std::string StandInVST2(const std::string& kind)
{
    return std::string(PN_STANDIN_DIR) + "/StandIn" + kind + ".so";
}

void* StandInHook(const std::string& kind, const char* name)
{
    void* handle = dlopen(StandInVST2(kind).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

std::string PeltraneProgram()
{
    return PN_PELTRANE;
}

// Hands the path back only if the file is readable, otherwise an empty string.
std::string InstalledVST2(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

void* TinyHook(const char* name)
{
    void* handle = dlopen(TinyLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* symbol = dlsym(handle, name);
    dlclose(handle); // only drops the reference NOLOAD took
    return symbol;
}

std::int64_t InputFeed::Callback(int frames, float* buffer, void* user)
{
    auto& feed = *static_cast<InputFeed*>(user);
    const std::size_t total = feed.samples.size() / feed.channels;
    const std::size_t available = feed.position < total ? total - feed.position : 0;
    const std::size_t count = std::min<std::size_t>(frames, available);
    std::copy_n(feed.samples.data() + feed.position * feed.channels, count * feed.channels, buffer);
    std::fill(buffer + count * feed.channels, buffer + static_cast<std::size_t>(frames) * feed.channels, 0.0f);
    // Advances by the full request, even past the end. With 100 frames in the feed and calls of
    // 64, the second call copies 36 frames, adds 28 of silence and leaves the position at 128;
    // later calls are all silence.
    feed.position += frames;
    return frames;
}

std::vector<float> SoxSine(int channels, int frames, double frequency)
{
    const ToolResult result = RunTool({"sox", "-n", "-t", "f32", "-r", "48000", "-c", std::to_string(channels), "-",
                                       "synth", std::to_string(frames) + "s", "sine", std::to_string(frequency),
                                       "vol", "0.8"});
    // The raw output must have the exact size: 480 frames of 2 channels are 3840 bytes.
    if (result.exitCode != 0 || result.out.size() != static_cast<std::size_t>(frames) * channels * sizeof(float))
        throw std::runtime_error("sox could not make the sine");
    std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
    std::memcpy(samples.data(), result.out.data(), result.out.size());
    return samples;
}

std::vector<float> RenderThrough(PN::PluginInterface& plugin, InputFeed& feed, int frames, int callFrames,
                                 double rate)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * feed.channels);
    plugin.InitRender(feed.channels, rate, frames, &InputFeed::Callback, &feed);
    for (int done = 0; done < frames;) {
        // The last call may be shorter: 1000 frames in calls of 512 render 512, then 488.
        // callFrames must be positive, or the loop never advances.
        const int count = std::min(callFrames, frames - done);
        plugin.Render(count, out.data() + static_cast<std::size_t>(done) * feed.channels);
        done += count;
    }
    plugin.FinishRender();
    return out;
}

} // namespace PNTest
