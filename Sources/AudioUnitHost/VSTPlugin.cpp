/*
 * Runs one VST2 effect through its C dispatcher table and function pointers. The constructor
 * loads, opens and sets up the effect, then enters it in a map keyed by effect, through which a
 * resize request from the host callback finds its way back to the instance. Rendering needs
 * InitRender first: it stores the input callback, sizes the buffers and resumes the effect, after
 * which Render pulls interleaved input and ProcessBlock turns it into one plane per channel and
 * back. Parameter state travels as text matched by parameter name, not by index.
 */
#include "AudioUnitHost/VSTPlugin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "AudioUnitHost/VSTEffectLoader.h"
#include "AudioUnitHost/VSTPluginUI.h"
#include "Platform/VST2/VST2ABI.h"
#include "PluginInterface/PluginInstancePool.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/RTEntry.h"
#include "Utils/SentryUtils.h"

namespace PN {

namespace {

// An effect without inputs arrives here with 0 and takes the default branch, so its input side is
// described as mono with a channel count of 0.
VstInt32 ArrangementType(int channels)
{
    switch (channels) {
    case 1: return kSpeakerArrMono;
    case 2: return kSpeakerArrStereo;
    case 3: return kSpeakerArr30Cine;
    case 4: return kSpeakerArr31Cine;
    case 5: return kSpeakerArr50;
    case 6: return kSpeakerArr51;
    case 7: return kSpeakerArr70Cine;
    case 8: return kSpeakerArr71Cine;
    case 9: return kSpeakerArr81Cine;
    default: return kSpeakerArrMono;
    }
}

// The live instances by effect. Held while an editor resizes (the instance
// cannot go meanwhile: its destruction begins by erasing it under this lock);
// nothing else of ours is taken under it.
std::mutex vstInstancesMutex;
std::map<AEffect*, VSTPlugin*> vstInstances; // guarded by vstInstancesMutex

// A plug-in may ask from a thread of its own, and the editor may be going away
// on the main thread meanwhile: the main thread looks the instance up again
// and resizes there.
void ResizeLater(AEffect* effect, int width, int height)
{
    // Captures the effect pointer as a lookup key, not the instance: if the instance has been
    // destroyed by the time this runs, the find fails and the request is dropped.
    MainThreadCaller().Call([effect, width, height] {
        std::lock_guard<std::mutex> lock(vstInstancesMutex);
        const auto found = vstInstances.find(effect);
        if (found != vstInstances.end())
            found->second->ResizeEditor(width, height);
    });
}

void RegisterInstance(AEffect* effect, VSTPlugin* plugin)
{
    // Each instance sets the same handler again, so no separate start-up step is needed before the
    // first editor opens.
    SetVSTSizeWindowHandler(&ResizeLater);
    std::lock_guard<std::mutex> lock(vstInstancesMutex);
    vstInstances[effect] = plugin;
}

void UnregisterInstance(AEffect* effect)
{
    std::lock_guard<std::mutex> lock(vstInstancesMutex);
    vstInstances.erase(effect);
}

// Takes the bare effect because the destructor may run this after the instance is gone. The effect
// must not be called again afterwards.
void CloseEffect(AEffect* effect)
{
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

} // namespace

VSTPlugin::VSTPlugin(const std::string& path, int shellId) : path_(path), shellId_(shellId)
{
    PN_LOG_INFO << "Loading VST: " << path;
    SetCrashReporterTag("loaded_plugin", path);
    effect_ = LoadVSTEffect(path, shellId);
    // The interface gives effOpen no result, and plug-ins answer it as they
    // please (framework-built ones with 1): only the set-up calls are checked.
    Dispatch(effOpen);
    // The 44100 Hz here is the starting value of sampleRate_ too; InitRender sends the real rate
    // later.
    if (Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f) != 0 || Dispatch(effSetBlockSize, 0, blockSize_) != 0) {
        // A constructor that throws gets no destructor call, so the effect has to be closed by
        // hand here.
        CloseEffect(effect_);
        throw std::runtime_error("VSTPlugin::VSTPlugin init effect error");
    }
    PN_LOG_INFO << "Loaded VST: " << Name();
    // Last, so that a failed set-up leaves no entry in the map. A resize the effect asks for
    // before this point finds no instance and is dropped.
    RegisterInstance(effect_, this);
}

VSTPlugin::~VSTPlugin()
{
    // True only when rendering was set up and FinishRender has not run since; the effect is
    // suspended before it is closed.
    if (resumed_)
        Dispatch(effMainsChanged, 0, 0);
    UnregisterInstance(effect_);
    // A shared_ptr, because a closure holding a unique_ptr could not be copied. It also takes the
    // editor out of the instance, whose members are gone when a posted call runs.
    std::shared_ptr<VSTPluginUI> editor(std::move(editor_));
    AEffect* effect = effect_;
    effect_ = nullptr;
    if (IsMainThread()) {
        editor.reset();
        CloseEffect(effect);
    } else {
        MainThreadCaller().Call([editor, effect]() mutable {
            editor.reset(); // the editor's teardown still talks to the effect
            CloseEffect(effect);
        });
    }
}

std::intptr_t VSTPlugin::Dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                  float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string VSTPlugin::Name()
{
    // Only the first 64 bytes are used even if the effect writes more. An answer of 0 means it
    // gave no name, and the file name stands in.
    char name[256] = {}; // the interface's 64 bytes, with room for plug-ins that overrun them
    if (Dispatch(effGetEffectName, 0, 0, name) != 0)
        return std::string(name, strnlen(name, 64));
    return VSTFileStem(path_);
}

PluginRecipe VSTPlugin::Recipe()
{
    PluginRecipe recipe;
    recipe.isVST = true;
    recipe.path = path_;
    recipe.memberId = std::to_string(shellId_);
    return recipe;
}

PluginInterface* VSTPlugin::Clone()
{
    // The copy goes through the whole constructor and so can throw as it does. Parameter values
    // are carried over by index, and only when both effects report the same count; bypass and
    // render set-up are not copied. The caller owns the result.
    auto clone = std::make_unique<VSTPlugin>(path_, shellId_);
    const int count = NumParams();
    if (count > 0 && clone->NumParams() == count)
        for (int i = 0; i < count; ++i)
            clone->effect_->setParameter(clone->effect_, i, GetParameter(i));
    return clone.release();
}

wxWindow* VSTPlugin::InstantiateGUI(wxWindow* parent)
{
    // Without this reset the new editor would be built while the old one still exists, since the
    // assignment below destroys the old one last.
    editor_.reset(); // the open editor closes before the next one opens
    editor_ = std::make_unique<VSTPluginUI>(this, effect_, parent);
    return editor_->Window();
}

void VSTPlugin::ResizeEditor(int width, int height)
{
    if (editor_)
        editor_->Resize(width, height);
}

bool VSTPlugin::CanDo(int channels)
{
    return std::max(effect_->numInputs, effect_->numOutputs) >= channels;
}

double VSTPlugin::TailTime()
{
    // The effect answers in samples, with 1 meaning no tail: 22050 at 44100 Hz gives 0.5 seconds,
    // and 0 gives 0.0 as well.
    const std::intptr_t tail = Dispatch(effGetTailSize);
    return tail == 1 ? 0.0 : static_cast<double>(tail) / sampleRate_;
}

int VSTPlugin::NumParams()
{
    return effect_->numParams;
}

std::string VSTPlugin::ParamText(std::int32_t opcode, int i)
{
    // Zeroed first, so an effect that writes nothing yields an empty string; the dispatcher's
    // result is not looked at.
    char text[1024] = {};
    Dispatch(opcode, i, 0, text);
    text[sizeof text - 1] = '\0';
    return text;
}

std::string VSTPlugin::ParamName(int i)
{
    return ParamText(effGetParamName, i);
}

std::string VSTPlugin::ParamDisplay(int i)
{
    return ParamText(effGetParamDisplay, i);
}

std::string VSTPlugin::ParamLabel(int i)
{
    return ParamText(effGetParamLabel, i);
}

float VSTPlugin::GetParameter(int i)
{
    return effect_->getParameter(effect_, i);
}

void VSTPlugin::SetParameter(int i, double value)
{
    effect_->setParameter(effect_, i, static_cast<float>(value));
}

std::string VSTPlugin::GetPreset()
{
    std::ostringstream text;
    // Keeps "." as the decimal separator, as SetPreset expects: a parameter Gain at 0.5 becomes
    // "Gain", a TAB, "0.5" and a line feed.
    text.imbue(std::locale::classic());
    text.precision(8);
    for (int i = 0; i < effect_->numParams; ++i) {
        const float value = GetParameter(i);
        char name[256] = {};
        Dispatch(effGetParamName, i, 0, name);
        text << std::string(name, strnlen(name, sizeof name)) << '\t' << value << '\n';
    }
    return text.str();
}

void VSTPlugin::SetPreset(const std::string& preset)
{
    std::map<std::string, float> values;
    std::string name;
    std::string value;
    bool inValue = false;
    // A line takes effect only at its line feed, so a last line without one is ignored. If a name
    // occurs twice, the later line wins.
    for (const char c : preset) {
        if (c == '\0')
            break;
        if (c == '\t') {
            inValue = true; // further TABs on the line are dropped
        } else if (c == '\n') {
            // The "C" locale's reading: "." is the decimal separator whatever the user's locale.
            std::istringstream number(value);
            number.imbue(std::locale::classic());
            double parsed = 0.0;
            // A missing or unreadable number counts as 0, so a line holding a name alone sets that
            // parameter to 0.
            if (!(number >> parsed))
                parsed = 0.0;
            values[name] = static_cast<float>(parsed);
            name.clear();
            value.clear();
            inValue = false;
        } else {
            (inValue ? value : name) += c;
        }
    }
    for (int i = 0; i < effect_->numParams; ++i) {
        // Read with the same opcode and buffer size as in GetPreset, so the names compare equal.
        // Parameters the text does not mention keep their values.
        char text[256] = {};
        Dispatch(effGetParamName, i, 0, text);
        const auto found = values.find(std::string(text, strnlen(text, sizeof text)));
        if (found != values.end())
            effect_->setParameter(effect_, i, found->second);
    }
}

void VSTPlugin::InitRender(int channels, double sampleRate, std::int64_t, RenderInputCallback input, void* user)
{
    input_ = input;
    inputUser_ = user;
    sampleRate_ = sampleRate;
    // Rate, block size and channel layout are all settled before effMainsChanged resumes the
    // effect below.
    if (Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate)) != 0 ||
        Dispatch(effSetBlockSize, 0, blockSize_) != 0)
        throw std::runtime_error("VSTPlugin::InitRender error");
    if (!ConfigureChannels(channels, channels))
        throw std::runtime_error("VSTPlugin::InitRender ConfigureChannels error");
    Dispatch(effMainsChanged, 0, 1);
    resumed_ = true;
}

bool VSTPlugin::ConfigureChannels(int inputs, int outputs)
{
    // The check for less than 1 is needed because CanDo accepts 0. A refusal leaves channels_ and
    // the buffers as they were.
    if (inputs != outputs || !CanDo(inputs) || inputs < 1)
        return false;
    channels_ = inputs;
    if (Dispatch(effGetVstVersion) >= 2300) {
        VstSpeakerArrangement in{};
        VstSpeakerArrangement out{};
        // Each side is capped by what the effect has: with 1 input and 2 outputs, a stereo request
        // sends mono in and stereo out.
        in.numChannels = std::min(effect_->numInputs, channels_);
        in.type = ArrangementType(in.numChannels);
        out.numChannels = std::min(effect_->numOutputs, channels_);
        out.type = ArrangementType(out.numChannels);
        Dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&in), &out);
    }
    // The larger of the two counts, for both directions. CanDo keeps channels_ within it, so
    // ProcessBlock finds a plane for each channel even on the side where the effect has fewer.
    const std::size_t planes = static_cast<std::size_t>(std::max(effect_->numInputs, effect_->numOutputs));
    const std::size_t block = static_cast<std::size_t>(blockSize_);
    interleaved_.assign(block * static_cast<std::size_t>(channels_), 0.0f);
    planarIn_.assign(planes * block, 0.0f);
    planarOut_.assign(planes * block, 0.0f);
    inPtrs_.resize(planes);
    outPtrs_.resize(planes);
    // Done after the assigns above, which may move the storage. With 512-frame blocks, plane 1
    // starts at float 512.
    for (std::size_t i = 0; i < planes; ++i) {
        inPtrs_[i] = planarIn_.data() + i * block;
        outPtrs_[i] = planarOut_.data() + i * block;
    }
    return true;
}

void VSTPlugin::FinishRender()
{
    Dispatch(effMainsChanged, 0, 0);
    // Keeps the destructor from suspending the effect a second time.
    resumed_ = false;
}

// Expects its input in interleaved_ and at most blockSize_ frames, the length of a plane. With a
// null `out` the effect still runs and advances its state, but the result is discarded.
PN_RT_ENTRY void VSTPlugin::ProcessBlock(int frames, float* out)
{
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t count = static_cast<std::size_t>(frames);
    const float* __restrict source = interleaved_.data();
    if (channels == 2) { // the common case, in one pass
        float* __restrict left = inPtrs_[0];
        float* __restrict right = inPtrs_[1];
        for (std::size_t f = 0; f < count; ++f) {
            left[f] = source[2 * f];
            right[f] = source[2 * f + 1];
        }
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            float* plane = inPtrs_[c];
            // Interleaved order is frame first: with 3 channels, channel 1 of frame 2 is at 2 * 3
            // + 1 = 7.
            for (std::size_t f = 0; f < count; ++f)
                plane[f] = source[f * channels + c];
        }
    }
    effect_->processReplacing(effect_, inPtrs_.data(), outPtrs_.data(), frames);
    if (!out)
        return;
    if (channels == 2) {
        const float* __restrict left = outPtrs_[0];
        const float* __restrict right = outPtrs_[1];
        float* __restrict target = out;
        for (std::size_t f = 0; f < count; ++f) {
            target[2 * f] = left[f];
            target[2 * f + 1] = right[f];
        }
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            const float* plane = outPtrs_[c];
            for (std::size_t f = 0; f < count; ++f)
                out[f * channels + c] = plane[f];
        }
    }
}

PN_RT_ENTRY void VSTPlugin::Render(int frames, float* out)
{
    if (!input_) { // not set up for rendering: silence rather than a call through null
        std::fill_n(out, static_cast<std::size_t>(frames) * static_cast<std::size_t>(std::max(channels_, 1)), 0.0f);
        return;
    }
    // Bypassed input goes straight to the caller's buffer; the effect does not run and its delay
    // stays unskipped until the first block without bypass.
    if (bypass_) {
        input_(frames, out, inputUser_);
        return;
    }
    while (frames > 0) {
        if (!delayDone_) {
            // The delayed input is consumed here, so that the first frame out lines
            // up with the first frame in. Once in the instance's life: a pooled
            // instance rendering again has its delay skipped already.
            int delay = effect_->initialDelay;
            while (delay > 0) {
                // Capped by `frames` too, so the input callback is not asked for more than the
                // caller's own request. A delay of 700 with 512 frames wanted is consumed as 512
                // and 188.
                const int k = std::min({blockSize_, delay, frames});
                input_(k, interleaved_.data(), inputUser_);
                if (resumed_)
                    ProcessBlock(k, nullptr);
                delay -= k;
            }
            delayDone_ = true;
        }
        // A request for 1200 frames is rendered as 512, 512 and 176.
        const int k = std::min(blockSize_, frames);
        input_(k, interleaved_.data(), inputUser_);
        if (resumed_)
            ProcessBlock(k, out);
        out += static_cast<std::size_t>(k) * channels_;
        frames -= k;
    }
}

void RegisterVSTPluginFactory()
{
    RegisterVST2InstanceFactory([](const std::string& path, int memberId) -> PluginInterface* {
        // A load or set-up failure leaves here as the constructor's exception, not as null.
        return new VSTPlugin(path, memberId);
    });
}

} // namespace PN
