#pragma once
// One VST2 effect as a plug-in instance: loads and opens the effect, renders
// through it in blocks of 512 frames, and carries its state as parameter text
// ("name TAB value LF" per parameter).
//
// Threads: one thread at a time renders (InitRender, Render, FinishRender);
// editors run on the main thread. An instance may be destroyed on any thread;
// its editor is released and its effect closed on the main thread, after the
// instance itself is gone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PluginInterface/PluginInterface.h"

struct AEffect;

namespace PN {

// Parameter access by index, for the scripts and the editor.
class VSTParamsInterface {
public:
    virtual ~VSTParamsInterface() = default;
    virtual int NumParams() = 0;
    virtual std::string ParamName(int i) = 0;
    virtual float GetParameter(int i) = 0; // 0 to 1
    virtual void SetParameter(int i, double value) = 0;
    virtual std::string ParamDisplay(int i) = 0;
    virtual std::string ParamLabel(int i) = 0;
};

class VSTPluginUI;

class VSTPlugin : public PluginInterface, public VSTParamsInterface {
public:
    static constexpr int kBlockSize = 512;

    // Loads, opens and sets the effect up at 44100 Hz; throws std::runtime_error.
    VSTPlugin(const std::string& path, int shellId);
    ~VSTPlugin() override;

    std::string Name() override;
    PluginRecipe Recipe() override;
    PluginInterface* Clone() override;
    wxWindow* InstantiateGUI(wxWindow* parent) override;
    bool IsViewResizable() override { return false; }
    bool CanDo(int channels) override;
    double Latency() override { return 0.0; } // the initial delay is skipped inside Render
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
    void SetBypass(bool bypass) override { bypass_ = bypass; }
    void InitRender(int channels, double sampleRate, std::int64_t inputLength, RenderInputCallback input,
                    void* user) override;
    void FinishRender() override;
    void Render(int frames, float* out) override;

    int NumParams() override;
    std::string ParamName(int i) override;
    float GetParameter(int i) override;
    void SetParameter(int i, double value) override;
    std::string ParamDisplay(int i) override;
    std::string ParamLabel(int i) override;

    // Equal input and output counts within what the effect has; sends the
    // speaker arrangement and sizes the buffers.
    bool ConfigureChannels(int inputs, int outputs);

    // Main thread: a resize the plug-in asked for, handed to the open editor.
    void ResizeEditor(int width, int height);
    // Main thread: the editor, or null.
    VSTPluginUI* Editor() const { return editor_.get(); }

    AEffect* Effect() const { return effect_; }
    const std::string& Path() const { return path_; }

private:
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
    std::string ParamText(std::int32_t opcode, int i);
    void ProcessBlock(int frames, float* out);

    std::string path_;
    AEffect* effect_ = nullptr;
    std::int32_t shellId_ = 0;
    std::unique_ptr<VSTPluginUI> editor_;
    bool resumed_ = false;
    bool bypass_ = false;
    std::int32_t blockSize_ = kBlockSize;
    std::int32_t channels_ = 0;
    double sampleRate_ = 44100.0;
    RenderInputCallback input_ = nullptr;
    void* inputUser_ = nullptr;
    std::vector<float> interleaved_;
    std::vector<float> planarIn_;
    std::vector<float> planarOut_;
    std::vector<float*> inPtrs_;
    std::vector<float*> outPtrs_;
    bool delayDone_ = false;
};

// Makes PN::CreatePluginInstance build VSTPlugin for VST2 recipes.
void RegisterVSTPluginFactory();

} // namespace PN
