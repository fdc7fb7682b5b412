#pragma once
// One audio effect class of a VST3 module as a plug-in instance: loads the
// module through the shared cache, negotiates the speaker arrangement, renders
// offline in blocks of at most 8192 frames, and carries its state as base64
// preset text.
//
// Threads: the rendering thread calls InitRender, Render and FinishRender; the
// main thread edits parameters, sets presets and runs the parameter sync.
// Locks: the processing lock (recursive, because the sync renders a block while
// holding it) serialises set-up and stop; the parameter lock, always taken
// inside it when both are held, guards the value map, the change list and the
// sync flag. Render takes only the parameter lock, and only to copy the list
// pointer: a block renders with the list that was current when it started, and
// the list is never changed once built (each edit builds a new one), so a
// changed value reaches the next block.
//
// The editor, the component, the processor and the module are released on the
// main thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PluginInterface/PluginInterface.h"

namespace VST3::Hosting {
class Module;
class ClassInfo;
} // namespace VST3::Hosting

namespace PN {

class InputParameterChanges;
class VST3PluginUI;

class VST3Plugin : public PluginInterface {
public:
    static constexpr int kMaxBlockFrames = 8192;

    // Throws std::runtime_error when the module, the class or its processor
    // cannot be loaded or lacks what rendering needs.
    VST3Plugin(const std::string& path, const std::string& classId);
    ~VST3Plugin() override;

    std::string Name() override;
    PluginRecipe Recipe() override;
    PluginInterface* Clone() override;
    wxWindow* InstantiateGUI(wxWindow* parent) override;
    bool IsViewResizable() override;
    bool CanDo(int channels) override;
    double Latency() override;
    double TailTime() override;
    double TimeRatio() override { return 1.0; }
    std::string GetPreset() override;
    void SetPreset(const std::string& preset) override;
    int CountFactoryPresets() override { return 0; }
    std::string GetFactoryPreset(int) override { return {}; }
    void SetFactoryPreset(int) override {}
    void SetPitchParam(double) override {}
    void SetRateParam(double) override {}
    bool CanBypass() override { return true; }
    void SetBypass(bool bypass) override;
    void InitRender(int channels, double sampleRate, std::int64_t inputLength, RenderInputCallback input,
                    void* user) override;
    void FinishRender() override;
    void Render(int frames, float* out) override;

    // Editor-facing (main thread): an edited value, reaching the next block.
    void SetParameterValue(std::uint32_t id, double value);
    // The end of an edit: makes sure the processor receives the values soon
    // even while nothing renders.
    void ScheduleParameterSync();
    void SyncParameters();
    // The open editor, or null (main thread).
    VST3PluginUI* Editor();
    // True until destruction begins.
    std::shared_ptr<std::atomic<bool>> AliveFlag() const;

    const std::string& Path() const { return path_; }
    const std::string& ClassId() const { return classId_; }

private:
    struct Impl;
    void FindProcessorAndMainBuses();
    bool SetBusArrangements(int channels);
    bool AcceptArrangement(int channels);
    void SetUp(int channels, double sampleRate);
    void RenderBlock(int frames, float* out);
    void RebuildParameterChanges(); // parameter lock held

    std::string path_;
    std::string classId_;
    std::unique_ptr<Impl> impl_;
};

// Makes PN::CreatePluginInstance build VST3Plugin for VST3 recipes.
void RegisterVST3PluginFactory();

} // namespace PN
