/*
 * Hands out plug-in instances through shared handles whose deleter parks the instance instead of
 * destroying it, so a later request with the same key can skip construction. Acquire asks
 * TakeParked first and otherwise has AcquireFresh build one through CreatePluginInstance and the
 * registered factories; both paths end in MakeHandle, whose deleter leads to Return. Return fills
 * parked_ and starts a detached reaper thread if none is running; that thread removes entries by
 * age and ends once the map is empty. Pool state is guarded by the Impl mutex, which is released
 * before plug-in code, including destructors, runs.
 */
#include "PluginInterface/PluginInstancePool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/function/function_base.hpp>

#include "Utils/Logging.h"

namespace PN {

namespace {

std::mutex gFactoryMutex; // guards both factories
VST3InstanceFactory gVST3Factory;
VST2InstanceFactory gVST2Factory;

// Parking stamps, the reaper's expiry test and its timed wait all rest on this one clock; changing
// it means changing all three together.
std::int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct ParkedInstance {
    PluginInterface* instance;
    std::int64_t parkedAt; // UTC microseconds
};

} // namespace

// A VST recipe with path "/p/a.vst3" and member id "X" gives "vst:/p/a.vst3:X"; codes 1, 2, 3 out
// of process give "au:1:2:3:1". The result is never empty, so instances from Acquire always get a
// parking handle.
std::string MakePluginRecipeKey(const PluginRecipe& recipe)
{
    if (recipe.isVST)
        return "vst:" + recipe.path + ":" + recipe.memberId;
    return "au:" + std::to_string(recipe.typeCode) + ":" + std::to_string(recipe.subtypeCode) + ":" +
           std::to_string(recipe.manufacturerCode) + ":" + (recipe.outOfProcess ? "1" : "0");
}

void RegisterVST3InstanceFactory(VST3InstanceFactory factory)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gVST3Factory = std::move(factory);
}

void RegisterVST2InstanceFactory(VST2InstanceFactory factory)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gVST2Factory = std::move(factory);
}

PluginInterface* CreatePluginInstance(const PluginRecipe& recipe)
{
    if (!recipe.isVST)
        return nullptr;
    if (IsVST3Path(recipe.path)) {
        VST3InstanceFactory factory;
        {
            // The factory is copied under the lock and called after it is released, so a slow
            // plug-in load does not block registration or other loads.
            std::lock_guard<std::mutex> lock(gFactoryMutex);
            factory = gVST3Factory;
        }
        if (!factory)
            throw std::runtime_error("VST3 plug-ins are not available: no VST3 host is registered");
        return factory(recipe.path, recipe.memberId);
    }
    // Parsed before the factory is looked up, so a malformed member id throws even when no VST2
    // host is registered.
    const int memberId = ParseMemberId(recipe.memberId);
    VST2InstanceFactory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        factory = gVST2Factory;
    }
    if (!factory)
        throw std::runtime_error("VST2 plug-ins are not available: no VST2 host is registered");
    return factory(recipe.path, memberId);
}

struct PluginInstancePool::Impl {
    std::mutex mutex_;
    std::condition_variable wake_;
    // Each list is in parking order: Return appends at the back and TakeParked takes from the
    // back, so the last entry is the most recently parked one.
    std::unordered_map<std::string, std::vector<ParkedInstance>> parked_; // guarded by mutex_
    double olderKeep_ = 5.0;
    double newestKeep_ = 120.0;
    // Set by Return before it starts the thread and cleared by the thread under the same lock that
    // saw the map empty, so there is never a second reaper and never a parked entry without one.
    bool reaperRunning_ = false;
    std::size_t perKeyLimit_ = 4;
    std::size_t totalLimit_ = 8;

    Impl() { parked_.max_load_factor(1.0f); }

    // The caller must hold mutex_; Return calls this with the lock already taken, so locking here
    // would deadlock.
    std::size_t TotalParked() const
    {
        std::size_t total = 0;
        for (const auto& [key, list] : parked_)
            total += list.size();
        return total;
    }

    void ReaperThread();
};

// Each pass collects what has expired, drops empty lists, and then either deletes the collected
// instances and rescans, ends, or sleeps until the earliest remaining expiry.
void PluginInstancePool::Impl::ReaperThread()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const std::int64_t now = NowMicroseconds();
        std::optional<std::int64_t> next;
        std::vector<PluginInterface*> collected;
        for (auto& [key, list] : parked_) {
            for (std::size_t i = 0; i < list.size();) {
                // Being newest is judged by position at scan time. With entries parked at 0, 1 and
                // 2 s and the default times, they expire at 5, 6 and 122 s; if the last is taken
                // out at 3 s, the one from 1 s becomes newest and now lasts until 121 s.
                const double keep = i + 1 == list.size() ? newestKeep_ : olderKeep_;
                const std::int64_t expiry =
                    list[i].parkedAt + static_cast<std::int64_t>(keep * 1000) * 1000; // whole milliseconds
                if (now >= expiry) {
                    collected.push_back(list[i].instance);
                    list.erase(list.begin() + i);
                } else {
                    next = next ? std::min(*next, expiry) : expiry;
                    ++i;
                }
            }
        }
        // TakeParked and a refused Return can leave empty lists behind; without this the map would
        // never become empty and the thread would not end.
        std::erase_if(parked_, [](const auto& entry) { return entry.second.empty(); });
        if (!collected.empty()) {
            // Plug-in destructors run unlocked so other threads can use the pool meanwhile. The
            // map may have changed by the time the lock is back, hence the full rescan.
            lock.unlock();
            for (PluginInterface* instance : collected)
                delete instance;
            lock.lock();
            continue;
        }
        if (parked_.empty()) {
            reaperRunning_ = false;
            return;
        }
        // `next` has a value here: nothing was collected and the map is not empty, so at least one
        // unexpired entry was seen. An early or spurious wake only causes another pass.
        const auto until = std::chrono::system_clock::time_point(std::chrono::microseconds(*next));
        wake_.wait_until(lock, until);
    }
}

PluginInstancePool::PluginInstancePool() : impl_(new Impl) {}

PluginInstancePool& PluginInstancePool::Instance()
{
    // Deliberately left allocated: the detached reaper and the handles' deleters use the pool
    // through raw pointers and may still run during process exit.
    static auto* pool = new PluginInstancePool;
    return *pool;
}

PluginInterfacePtr PluginInstancePool::Acquire(const PluginRecipe& recipe)
{
    PluginInstancePool& pool = Instance();
    const std::string key = MakePluginRecipeKey(recipe);
    if (PluginInterfacePtr parked = pool.TakeParked(key, recipe.preset))
        return parked;
    const PluginRecipe copy = recipe;
    return pool.AcquireFresh(key, recipe.preset, [copy] { return CreatePluginInstance(copy); });
}

void PluginInstancePool::Acquire(const PluginRecipe& recipe, boost::function<void(PluginInterfacePtr)> done)
{
    PluginInstancePool& pool = Instance();
    PluginInterfacePtr result = pool.TakeParked(MakePluginRecipeKey(recipe), recipe.preset);
    // This second lookup can still reuse an instance: if TakeParked deleted one that refused the
    // preset, Acquire tries the next one parked under the key before building.
    if (!result)
        result = Acquire(recipe);
    if (!done)
        throw boost::bad_function_call();
    done(result);
}

PluginInterfacePtr PluginInstancePool::TakeParked(const std::string& key, const std::string& wantedPreset)
{
    if (key.empty())
        return {};
    PluginInterface* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex_);
        const auto it = impl_->parked_.find(key);
        if (it != impl_->parked_.end() && !it->second.empty()) {
            // Once popped under the lock the instance belongs to this call alone, so the preset
            // can be applied without holding the mutex.
            instance = it->second.back().instance;
            it->second.pop_back();
        }
    }
    if (!instance)
        return {};
    // A parked instance still carries its last user's state, so a caller without a preset gets the
    // snapshot AcquireFresh took.
    const std::string& preset = wantedPreset.empty() ? instance->initialPreset_ : wantedPreset;
    if (!preset.empty()) {
        try {
            instance->SetPreset(preset);
        } catch (const std::exception& e) {
            PN_LOG_WARN << "PluginInstancePool: reused instance rejected (" << e.what()
                        << "), building a fresh one";
            delete instance;
            return {};
        }
    }
    PN_LOG_VERBOSE << "PluginInstancePool: reusing a parked \"" << instance->Name() << "\"";
    return MakeHandle(instance, key);
}

PluginInterfacePtr PluginInstancePool::AcquireFresh(const std::string& key, const std::string& wantedPreset,
                                                    const boost::function<PluginInterface*()>& factory)
{
    if (!factory)
        throw boost::bad_function_call();
    PluginInterface* instance = factory();
    if (!instance)
        return {};
    try {
        // Must come before the wanted preset is applied; otherwise later users asking for no
        // preset would receive this caller's settings. A failed snapshot is only logged, and the
        // instance is still handed out.
        instance->initialPreset_ = instance->GetPreset();
    } catch (const std::exception& e) {
        PN_LOG_WARN << "PluginInstancePool: could not snapshot the fresh state: " << e.what();
        instance->initialPreset_.clear();
    }
    if (!wantedPreset.empty()) {
        try {
            instance->SetPreset(wantedPreset);
        } catch (const std::exception& e) {
            PN_LOG_WARN << "PluginInstancePool: SetPreset failed on a new instance: " << e.what();
            delete instance;
            return {};
        }
    }
    return MakeHandle(instance, key);
}

// Runs as a shared_ptr deleter, which must not throw, so a FinishRender failure is logged and the
// instance is parked all the same.
void PluginInstancePool::Return(PluginInterface* instance, const std::string& key)
{
    try {
        instance->FinishRender();
    } catch (const std::exception& e) {
        PN_LOG_WARN << "PluginInstancePool: FinishRender on return failed: " << e.what();
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex_);
        auto& list = impl_->parked_[key];
        // With four of A and four of B parked, both a fifth A and a first C are refused and
        // deleted below, after the lock is released.
        if (list.size() < impl_->perKeyLimit_ && impl_->TotalParked() < impl_->totalLimit_) {
            list.push_back({instance, NowMicroseconds()});
            if (!impl_->reaperRunning_) {
                impl_->reaperRunning_ = true;
                std::thread([impl = impl_] { impl->ReaperThread(); }).detach();
            }
            // A new entry can shorten the life of the previous newest one. If that was parked at 0
            // s the reaper sleeps until 120 s; a second one parked at 10 s moves the first's
            // expiry to 5 s, already past.
            impl_->wake_.notify_all();
            return;
        }
    }
    delete instance;
}

PluginInterfacePtr PluginInstancePool::MakeHandle(PluginInterface* instance, const std::string& key)
{
    if (key.empty())
        return PluginInterfacePtr(instance);
    // The key is captured by value because the handle can outlive the caller's string.
    return PluginInterfacePtr(instance, [this, key](PluginInterface* p) { Return(p, key); });
}

std::size_t PluginInstancePool::ParkedCount(const std::string& key)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    const auto it = impl_->parked_.find(key);
    return it == impl_->parked_.end() ? 0 : it->second.size();
}

std::size_t PluginInstancePool::ParkedCount()
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->TotalParked();
}

bool PluginInstancePool::ReaperRunning()
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->reaperRunning_;
}

void PluginInstancePool::SetKeepTimes(double newestKeep, double olderKeep)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->newestKeep_ = newestKeep;
    impl_->olderKeep_ = olderKeep;
    // Wakes a sleeping reaper so that it recomputes its deadline from the new times instead of
    // waiting out the old one.
    impl_->wake_.notify_all();
}

} // namespace PN
