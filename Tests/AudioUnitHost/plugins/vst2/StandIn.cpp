// Stand-in VST2 plug-ins for the tests, written against our own declarations.
// One source, built once per kind (PN_STANDIN_KIND):
//   1 gain:     2 in, 2 out, parameters Gain (out = in x 2 x Gain) and Mix
//   2 shell:    a shell with three members; a member's effect carries its id
//   3 delay:    2 in, 2 out, delays by its initialDelay of 1000 frames
//   4 noisy:    a line on standard output and 1 MiB on standard error while loading
//   5 hanging:  its entry point never returns
//   6 both:     exports "VSTPluginMain" and "main", named after the one called
//   7 mono:     1 in, 2 out, parameters Mix and Drive, no effect name, tail 22050
//   8 crashing: its entry point aborts
//   9 editor:   the gain with an editor drawn into a window of the host's
// Each exports hooks the tests read through dlsym.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/VST2/VST2ABI.h"
#include "plugins/common/X11EditorWindow.h"

#ifndef PN_STANDIN_KIND
#error PN_STANDIN_KIND names the kind to build
#endif

#define PN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kKind = PN_STANDIN_KIND;
constexpr int kDelayFrames = 1000;

struct Member {
    int id;
    const char* name;
};
constexpr Member kMembers[] = {{1001, "Stand-in Alpha"}, {-7, "Stand-in Beta"}, {77, "Stand-in Gamma"}};

struct StandIn {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float params[2] = {0.5f, 1.0f};
    int nextMember = 0;
    std::vector<float> delayLine[2];
    std::size_t delayAt = 0;
    const char* entryName = "";
    ERect rect{};
    PNTestPlugin::X11EditorWindow editor;
};

// The editor rectangle the next effEditGetRect reports; a negative width
// leaves the host's pointer null.
std::atomic<int> editorWidth{400};
std::atomic<int> editorHeight{300};
std::atomic<unsigned long> editorParent{0};

// Everything the host sent, for the tests' hooks.
std::mutex eventsMutex;
std::vector<int> events;
std::atomic<int> processCalls{0};
std::atomic<int> closes{0};
pthread_t lastCloseThread{};
VstSpeakerArrangement lastIn{};
VstSpeakerArrangement lastOut{};

void Record(int opcode)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(opcode);
}

void CopyName(void* ptr, const char* text)
{
    std::strcpy(static_cast<char*>(ptr), text);
}

const char* ParamName(int index)
{
    if (kKind == 7)
        return index == 0 ? "Mix" : "Drive";
    return index == 0 ? "Gain" : "Mix";
}

VstIntPtr Dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    auto* self = static_cast<StandIn*>(effect->object);
    Record(opcode);
    switch (opcode) {
    case effClose: {
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            lastCloseThread = pthread_self();
        }
        closes.fetch_add(1);
        delete self;
        return 0;
    }
    case effEditGetRect:
        if (kKind != 9)
            return 0;
        if (editorWidth < 0)
            return 0;
        self->rect = ERect{0, 0, static_cast<std::int16_t>(editorHeight.load()), static_cast<std::int16_t>(editorWidth.load())};
        *static_cast<ERect**>(ptr) = &self->rect;
        return 1;
    case effEditOpen:
        if (kKind != 9)
            return 0;
        editorParent = reinterpret_cast<unsigned long>(ptr);
        self->editor.Open(editorParent, std::max(editorWidth.load(), 1), std::max(editorHeight.load(), 1), 0x2060C0);
        return 1;
    case effEditClose:
        self->editor.Close();
        return 0;
    case effEditIdle:
        self->editor.HandleEvents();
        return 0;
    case effGetParamName:
        CopyName(ptr, ParamName(index));
        return 0;
    case effGetParamDisplay:
        std::snprintf(static_cast<char*>(ptr), 64, "%.2f", self->params[index]);
        return 0;
    case effGetParamLabel:
        CopyName(ptr, kKind == 1 && index == 0 ? "x" : "%");
        return 0;
    case effGetEffectName:
        if (kKind == 7)
            return 0;
        if (kKind == 2 && effect->uniqueID != 0) {
            for (const Member& m : kMembers)
                if (m.id == effect->uniqueID)
                    CopyName(ptr, m.name);
            return 1;
        }
        CopyName(ptr, kKind == 6 ? self->entryName : "Stand-in");
        return 1;
    case effGetVendorString:
        if (kKind == 7)
            return 0;
        CopyName(ptr, "Peltrane Tests");
        return 1;
    case effGetPlugCategory:
        return kKind == 2 ? kPlugCategShell : kPlugCategEffect;
    case effShellGetNextPlugin:
        if (self->nextMember >= 3)
            return 0;
        CopyName(ptr, kMembers[self->nextMember].name);
        return kMembers[self->nextMember++].id;
    case effSetSpeakerArrangement:
        lastIn = *reinterpret_cast<VstSpeakerArrangement*>(value);
        lastOut = *static_cast<VstSpeakerArrangement*>(ptr);
        return 1;
    case effGetVstVersion:
        return 2400;
    case effGetTailSize:
        return kKind == 7 ? 22050 : 0;
    case effMainsChanged:
        if (value && kKind == 3)
            for (auto& line : self->delayLine)
                line.assign(kDelayFrames, 0.0f);
        return 0;
    default:
        return 0;
    }
}

void SetParameter(AEffect* effect, VstInt32 index, float value)
{
    static_cast<StandIn*>(effect->object)->params[index] = value;
}

float GetParameter(AEffect* effect, VstInt32 index)
{
    return static_cast<StandIn*>(effect->object)->params[index];
}

void ProcessReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    auto* self = static_cast<StandIn*>(effect->object);
    processCalls.fetch_add(1);
    for (int c = 0; c < effect->numOutputs; ++c) {
        const float* in = inputs[c < effect->numInputs ? c : 0];
        float* out = outputs[c];
        for (int f = 0; f < frames; ++f) {
            if (kKind == 3) {
                auto& line = self->delayLine[c];
                const std::size_t at = (self->delayAt + static_cast<std::size_t>(f)) % kDelayFrames;
                out[f] = line[at];
                line[at] = in[f];
            } else if (kKind == 7) {
                out[f] = in[f] * self->params[0];
            } else {
                out[f] = in[f] * 2.0f * self->params[0];
            }
        }
    }
    if (kKind == 3)
        self->delayAt = (self->delayAt + static_cast<std::size_t>(frames)) % kDelayFrames;
}

AEffect* Create(audioMasterCallback host, const char* entryName)
{
    if (kKind == 5)
        for (;;)
            pause();
    if (kKind == 8)
        std::abort();
    if (kKind == 4) {
        std::printf("a plug-in talking on standard output\n");
        std::fflush(stdout);
        std::vector<char> noise(1 << 20, 'n');
        for (std::size_t i = 80; i < noise.size(); i += 81)
            noise[i] = '\n';
        fwrite(noise.data(), 1, noise.size(), stderr);
        std::fflush(stderr);
    }
    auto* self = new StandIn;
    self->host = host;
    self->entryName = entryName;
    AEffect& e = self->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &Dispatcher;
    e.setParameter = &SetParameter;
    e.getParameter = &GetParameter;
    e.numParams = kKind == 1 || kKind == 7 || kKind == 9 ? 2 : 0;
    e.numInputs = kKind == 7 ? 1 : 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | (kKind == 9 ? effFlagsHasEditor : 0);
    e.initialDelay = kKind == 3 ? kDelayFrames : 0;
    e.ioRatio = 1.0f;
    e.object = self;
    e.processReplacing = &ProcessReplacing;
    if (kKind == 2) {
        // A shell asks which member to become; a slow answer gives a second
        // thread the chance to change the id if the host did not serialise.
        const VstIntPtr id = host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.uniqueID = static_cast<VstInt32>(id);
    }
    return &e;
}

} // namespace

PN_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    return Create(host, "from VSTPluginMain");
}

#if PN_STANDIN_KIND == 6
PN_EXPORT AEffect* main_entry(audioMasterCallback host) __asm__("main");
PN_EXPORT AEffect* main_entry(audioMasterCallback host)
{
    return Create(host, "from main");
}
#endif

// The opcodes sent so far (up to `max`); returns how many there were.
PN_EXPORT int PNStandInEvents(int* out, int max)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    const int n = static_cast<int>(events.size());
    for (int i = 0; i < n && i < max; ++i)
        out[i] = events[static_cast<std::size_t>(i)];
    return n;
}

PN_EXPORT void PNStandInResetEvents()
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
    processCalls = 0;
}

PN_EXPORT int PNStandInProcessCalls()
{
    return processCalls.load();
}

// Effects closed so far, and the thread of the last close.
PN_EXPORT int PNStandInCloses(pthread_t* thread)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    *thread = lastCloseThread;
    return closes.load();
}

// The last speaker arrangements: input type and count, output type and count.
PN_EXPORT void PNStandInArrangements(int* values)
{
    values[0] = lastIn.type;
    values[1] = lastIn.numChannels;
    values[2] = lastOut.type;
    values[3] = lastOut.numChannels;
}

// The host's answer to audioMasterCanDo for a text.
PN_EXPORT VstIntPtr PNStandInAskHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr)
{
    return static_cast<StandIn*>(effect->object)->host(effect, opcode, index, value, ptr, 0.0f);
}

// The next editor rectangle (a negative width: none), and the parent window
// the last effEditOpen was given.
PN_EXPORT void PNStandInSetEditorRect(int width, int height)
{
    editorWidth = width;
    editorHeight = height;
}

PN_EXPORT unsigned long PNStandInEditorParent()
{
    return editorParent.load();
}
