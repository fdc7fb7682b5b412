#include "Platform/ESpeak/ESpeakEngine.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <exception>
#include <mutex>

namespace PN::ESpeak {

namespace {

// Guards every espeak-ng call: the library keeps all its state in globals.
std::mutex engineMutex;
// Threads blocked on engineMutex (not those that got it at once).
std::atomic<int> waiting{0};

std::once_flag initOnce;
int initStatus = ENS_OK;
const char* initCall = "";
int sampleRate = 0; // fixed once the engine is up

// What the callback of the synthesis running on this thread feeds.
struct SynthesisContext {
    const SampleSink* sink = nullptr;
    bool stopped = false;
    std::exception_ptr failure;
};
thread_local SynthesisContext* currentSynthesis = nullptr;

int OnSamples(short* samples, int count, espeak_EVENT*)
{
    SynthesisContext* context = currentSynthesis;
    if (!context || context->stopped)
        return 1;
    if (!samples || count <= 0)
        return 0;
    try {
        if (!(*context->sink)(samples, count))
            context->stopped = true;
    } catch (...) {
        // Exceptions must not unwind through the C library.
        context->failure = std::current_exception();
        context->stopped = true;
    }
    return context->stopped ? 1 : 0;
}

void Initialize()
{
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK) {
        initStatus = status;
        initCall = "espeak_ng_Initialize";
        return;
    }
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
        initStatus = status;
        initCall = "espeak_ng_InitializeOutput";
        return;
    }
    espeak_SetSynthCallback(OnSamples);
    sampleRate = espeak_ng_GetSampleRate();
}

// The engine's lock, counting the threads that have to wait for it.
std::unique_lock<std::mutex> LockEngine()
{
    std::unique_lock<std::mutex> lock(engineMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        ++waiting;
        lock.lock();
        --waiting;
    }
    return lock;
}

void Check(const char* call, espeak_ng_STATUS status)
{
    if (status != ENS_OK)
        throw ESpeakError(call, status);
}

} // namespace

std::string StatusMessage(int status)
{
    char text[512] = {};
    espeak_ng_GetStatusCodeMessage(espeak_ng_STATUS(status), text, sizeof text);
    return text;
}

ESpeakError::ESpeakError(const std::string& call, int status)
    : std::runtime_error(call + " failed: " + StatusMessage(status)), call_(call), status_(status),
      statusText_(StatusMessage(status))
{
}

void EnsureInitialized()
{
    std::call_once(initOnce, [] {
        std::lock_guard<std::mutex> lock(engineMutex);
        Initialize();
    });
    if (initStatus != ENS_OK)
        throw ESpeakError(initCall, initStatus);
}

int SampleRate()
{
    // Without the lock: a synthesis may hold it for a long time.
    EnsureInitialized();
    return sampleRate;
}

std::vector<Voice> ListVoices()
{
    EnsureInitialized();
    auto lock = LockEngine();
    std::vector<Voice> voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
        const espeak_VOICE& voice = **list;
        Voice entry;
        entry.name = voice.name ? voice.name : "";
        entry.identifier = voice.identifier ? voice.identifier : "";
        // A priority byte, then the language's NUL-terminated name; a NUL
        // priority ends the list.
        if (voice.languages && voice.languages[0] != 0)
            entry.language = voice.languages + 1;
        voices.push_back(std::move(entry));
    }
    return voices;
}

bool Synthesize(const std::string& utf8Text, const Settings& settings, const SampleSink& sink)
{
    EnsureInitialized();
    auto lock = LockEngine();
    // The voice and parameters are global: every synthesis sets its own.
    Check("espeak_ng_SetVoiceByName", espeak_ng_SetVoiceByName(settings.voice.empty() ? "en" : settings.voice.c_str()));
    Check("espeak_ng_SetParameter(espeakRATE)", espeak_ng_SetParameter(espeakRATE, settings.rate, 0));
    Check("espeak_ng_SetParameter(espeakPITCH)", espeak_ng_SetParameter(espeakPITCH, settings.pitch, 0));

    SynthesisContext context;
    context.sink = &sink;
    currentSynthesis = &context;
    // The pause after the last sentence belongs to the speech, as the engine's
    // own tool renders it.
    const espeak_ng_STATUS status = espeak_ng_Synthesize(utf8Text.c_str(), utf8Text.size() + 1, 0, POS_CHARACTER, 0,
                                                         espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    currentSynthesis = nullptr;
    if (context.failure)
        std::rethrow_exception(context.failure);
    if (context.stopped)
        return false;
    Check("espeak_ng_Synthesize", status);
    return true;
}

bool OthersWaiting()
{
    return waiting.load() > 0;
}

} // namespace PN::ESpeak
