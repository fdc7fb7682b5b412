#pragma once
// A loaded plug-in instance as the rest of the program uses it: the effect node
// renders through it, the scripts drive it, the editor window shows it. Owned
// through boost::shared_ptr; the instance pool hands instances out.

#include <atomic>
#include <cstdint>
#include <string>

#include "PluginInterface/PluginRecipe.h"

class wxWindow;

namespace PN {

// Writes the next `frames` interleaved input frames into `buffer` and moves its
// own read position on; `user` is the value given to InitRender.
using RenderInputCallback = std::int64_t (*)(int frames, float* buffer, void* user);

// Instances alive in the process.
extern std::atomic<std::int32_t> liveInstanceCount;

class PluginInterface {
public:
    PluginInterface();
    virtual ~PluginInterface();
    PluginInterface(const PluginInterface&) = delete;
    PluginInterface& operator=(const PluginInterface&) = delete;

    virtual std::string Name() = 0;
    virtual PluginRecipe Recipe() = 0;
    // A new instance of the same plug-in with this one's state; the caller owns it.
    virtual PluginInterface* Clone() = 0;
    virtual wxWindow* InstantiateGUI(wxWindow* parent) = 0;
    virtual bool IsViewResizable() = 0;
    virtual bool CanDo(int channels) = 0;
    virtual double Latency() = 0;  // seconds
    virtual double TailTime() = 0; // seconds
    virtual double TimeRatio() = 0;
    virtual std::string GetPreset() = 0;
    virtual void SetPreset(const std::string& preset) = 0;
    virtual int CountFactoryPresets() = 0;
    virtual std::string GetFactoryPreset(int index) = 0;
    virtual void SetFactoryPreset(int index) = 0;
    virtual void SetPitchParam(double pitch) = 0;
    virtual void SetRateParam(double rate) = 0;
    virtual bool CanBypass() = 0;
    virtual void SetBypass(bool bypass) = 0;
    virtual void InitRender(int channels, double sampleRate, std::int64_t inputLength, RenderInputCallback input,
                            void* user) = 0;
    virtual void FinishRender() = 0;
    // Renders `frames` interleaved frames into `out`, pulling input through the callback.
    virtual void Render(int frames, float* out) = 0;

    // The state right after the pool built the instance, restored when a parked
    // instance is handed to a caller that wants no particular preset.
    std::string initialPreset_;
};

} // namespace PN
