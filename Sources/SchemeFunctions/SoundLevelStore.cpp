/*
 * Holds sound-level records in one process-wide map from which the scripts can fetch them by
 * integer key. A conversion to a Scheme object stores the record, calls the scripts with the key,
 * and then removes the entry. Storing, fetching and releasing each lock the shared mutex only for
 * their own duration.
 */
#include "SchemeFunctions/SoundLevelStore.h"

#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <climits>
#include <map>
#include <mutex>

namespace PN {
namespace {

struct Store {
    std::mutex mutex;
    std::map<int, sound_level_analyze> records; // guarded by mutex
    int counter = 0;                            // guarded by mutex; the last key given
};

Store& TheStore()
{
    static auto* store = new Store; // never destroyed: finalisers may release keys at exit
    return *store;
}

} // namespace

SchemeTypeRecord* SoundLevelAnalyzeTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_sound_level_analyze");
    return record;
}

// With the counter at INT_MAX and key 1 still held, the loop tries 1, finds it taken and gives 2.
// Testing for INT_MAX first avoids signed overflow.
int store_sound_level_analyze(const sound_level_analyze& record)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    // After the last int the keys start again at 1, past those still held.
    do
        store.counter = store.counter == INT_MAX ? 1 : store.counter + 1;
    while (store.records.count(store.counter));
    store.records[store.counter] = record;
    return store.counter;
}

void release_sound_level_analyze(int num)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto& soundLevelAnalyzeStore = store.records;
    PN_ASSERT(soundLevelAnalyzeStore.find(num) != soundLevelAnalyzeStore.end()).Value("num", num);
    soundLevelAnalyzeStore.erase(num);
}

sound_level_analyze get_sound_level_analyze(int num)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto& soundLevelAnalyzeStore = store.records;
    PN_ASSERT(soundLevelAnalyzeStore.find(num) != soundLevelAnalyzeStore.end()).Value("num", num);
    return soundLevelAnalyzeStore[num];
}

SCM ToSCM(const sound_level_analyze& record)
{
    const int key = store_sound_level_analyze(record);
    // No lock is held here: the mutex is not recursive, so a script fetching the record during
    // this call would otherwise block on it.
    const SCM value = CallGuile<SCM>("get-sound-level-analyze", key);
    release_sound_level_analyze(key);
    return value;
}

} // namespace PN
