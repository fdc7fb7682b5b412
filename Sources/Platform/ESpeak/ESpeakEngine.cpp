#include "Platform/ESpeak/ESpeakEngine.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>

namespace PN::ESpeak {

namespace {

// The soname of Debian's package: the copy that is loaded and unloaded again
// for every use, so nothing else in the process may link it.
constexpr const char* kLibraryName = "libespeak-ng.so.1";

// Guards every loading of the library and every call into it.
std::mutex engineMutex;
// Threads blocked on engineMutex (not those that got it at once).
std::atomic<int> waiting{0};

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

// The paths of every object loaded in the process.
std::set<std::string> LoadedObjects()
{
    std::set<std::string> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &objects);
    return objects;
}

// Opens the engine. The libraries it brings along (audio output, speed-up)
// keep no synthesis state, so the first opening pins them: later loadings do
// not set them up again, and what they allocate stays attributable to them.
void* OpenLibrary()
{
    static std::once_flag once;
    bool first = false;
    std::set<std::string> before;
    std::call_once(once, [&] {
        first = true;
        before = LoadedObjects();
    });
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle || !first)
        return handle;
    Dl_info self{};
    const void* symbol = dlsym(handle, "espeak_ng_Initialize");
    const std::string own = symbol && dladdr(symbol, &self) && self.dli_fname ? self.dli_fname : "";
    for (const std::string& object : LoadedObjects()) {
        if (before.count(object) || object == own)
            continue;
        // Pinned for the life of the process; the handle is not needed again.
        dlopen(object.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return handle;
}

// One loading of the library, initialised for synchronous output. Unloading
// it drops every global the engine keeps, so the next loading starts afresh.
// Used under engineMutex only.
class LoadedEngine {
public:
    LoadedEngine()
    {
        handle_ = OpenLibrary();
        if (!handle_) {
            const char* why = dlerror();
            throw ESpeakError(std::string("dlopen(") + kLibraryName + ")", ENOENT, why ? why : "not found");
        }
        try {
            Bind(initializePath_, "espeak_ng_InitializePath");
            Bind(initialize_, "espeak_ng_Initialize");
            Bind(clearErrorContext_, "espeak_ng_ClearErrorContext");
            Bind(initializeOutput_, "espeak_ng_InitializeOutput");
            Bind(terminate_, "espeak_ng_Terminate");
            Bind(statusMessage_, "espeak_ng_GetStatusCodeMessage");
            Bind(setSynthCallback_, "espeak_SetSynthCallback");
            Bind(GetSampleRate, "espeak_ng_GetSampleRate");
            Bind(ListVoices, "espeak_ListVoices");
            Bind(SetVoiceByName, "espeak_ng_SetVoiceByName");
            Bind(SetParameter, "espeak_ng_SetParameter");
            Bind(Synthesize, "espeak_ng_Synthesize");

            initializePath_(nullptr);
            espeak_ng_ERROR_CONTEXT context = nullptr;
            const espeak_ng_STATUS status = initialize_(&context);
            clearErrorContext_(&context);
            Check("espeak_ng_Initialize", status);
            initialized_ = true;
            Check("espeak_ng_InitializeOutput", initializeOutput_(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr));
            setSynthCallback_(OnSamples);
        } catch (...) {
            Unload();
            throw;
        }
    }

    ~LoadedEngine() { Unload(); }

    LoadedEngine(const LoadedEngine&) = delete;
    LoadedEngine& operator=(const LoadedEngine&) = delete;

    void Check(const char* call, espeak_ng_STATUS status) const
    {
        if (status == ENS_OK)
            return;
        char text[512] = {};
        statusMessage_(status, text, sizeof text);
        throw ESpeakError(call, status, text);
    }

    decltype(&espeak_ng_GetSampleRate) GetSampleRate = nullptr;
    decltype(&espeak_ListVoices) ListVoices = nullptr;
    decltype(&espeak_ng_SetVoiceByName) SetVoiceByName = nullptr;
    decltype(&espeak_ng_SetParameter) SetParameter = nullptr;
    decltype(&espeak_ng_Synthesize) Synthesize = nullptr;

private:
    template <typename Function>
    void Bind(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(handle_, name));
        if (!function)
            throw ESpeakError(std::string("dlsym(") + name + ")", ENOSYS, "missing from " + std::string(kLibraryName));
    }

    void Unload()
    {
        if (initialized_) {
            // The library keeps the voice list it hands out in a static array
            // of its own that nothing ever frees; asked once more, it returns
            // that array, which goes away with this copy of the library.
            std::free(const_cast<espeak_VOICE**>(ListVoices(nullptr)));
            terminate_();
        }
        initialized_ = false;
        if (handle_)
            dlclose(handle_);
        handle_ = nullptr;
    }

    void* handle_ = nullptr;
    bool initialized_ = false;
    decltype(&espeak_ng_InitializePath) initializePath_ = nullptr;
    decltype(&espeak_ng_Initialize) initialize_ = nullptr;
    decltype(&espeak_ng_ClearErrorContext) clearErrorContext_ = nullptr;
    decltype(&espeak_ng_InitializeOutput) initializeOutput_ = nullptr;
    decltype(&espeak_ng_Terminate) terminate_ = nullptr;
    decltype(&espeak_ng_GetStatusCodeMessage) statusMessage_ = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback_ = nullptr;
};

// What the first loading found out; fixed for the life of the process.
struct EngineFacts {
    int sampleRate = 0;
    std::vector<Voice> voices;
    std::exception_ptr failure; // the first loading's failure, rethrown ever after
};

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

std::vector<Voice> ReadVoices(const LoadedEngine& engine)
{
    std::vector<Voice> voices;
    const espeak_VOICE** list = engine.ListVoices(nullptr);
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

const EngineFacts& Facts()
{
    static EngineFacts facts;
    static std::once_flag once;
    std::call_once(once, [] {
        auto lock = LockEngine();
        try {
            LoadedEngine engine;
            facts.sampleRate = engine.GetSampleRate();
            facts.voices = ReadVoices(engine);
        } catch (...) {
            facts.failure = std::current_exception();
        }
    });
    if (facts.failure)
        std::rethrow_exception(facts.failure);
    return facts;
}

} // namespace

ESpeakError::ESpeakError(const std::string& call, int status, const std::string& statusText)
    : std::runtime_error(call + " failed: " + statusText), call_(call), status_(status), statusText_(statusText)
{
}

void EnsureInitialized()
{
    Facts();
}

int SampleRate()
{
    return Facts().sampleRate;
}

std::vector<Voice> ListVoices()
{
    return Facts().voices;
}

bool Synthesize(const std::string& utf8Text, const Settings& settings, const SampleSink& sink)
{
    EnsureInitialized();
    auto lock = LockEngine();
    LoadedEngine engine;
    engine.Check("espeak_ng_SetVoiceByName",
                 engine.SetVoiceByName(settings.voice.empty() ? "en" : settings.voice.c_str()));
    engine.Check("espeak_ng_SetParameter(espeakRATE)", engine.SetParameter(espeakRATE, settings.rate, 0));
    engine.Check("espeak_ng_SetParameter(espeakPITCH)", engine.SetParameter(espeakPITCH, settings.pitch, 0));

    SynthesisContext context;
    context.sink = &sink;
    currentSynthesis = &context;
    // The pause after the last sentence belongs to the speech, as the engine's
    // own tool renders it.
    const espeak_ng_STATUS status = engine.Synthesize(utf8Text.c_str(), utf8Text.size() + 1, 0, POS_CHARACTER, 0,
                                                      espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    currentSynthesis = nullptr;
    if (context.failure)
        std::rethrow_exception(context.failure);
    if (context.stopped)
        return false;
    engine.Check("espeak_ng_Synthesize", status);
    return true;
}

bool OthersWaiting()
{
    return waiting.load() > 0;
}

} // namespace PN::ESpeak
