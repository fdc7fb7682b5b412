/*
 * Holds the process's table of hardware functions for the player, behind a mutex.
 * CurrentPlayerHardware fills it with the defaults on first use and returns a copy;
 * SetPlayerHardware replaces it as a whole, completing empty members first.
 */
#include "AudioIO/PlayerHardware.h"

#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/Streamers.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <mutex>
#include <optional>

namespace PN {
namespace {

std::mutex gMutex;
std::optional<PlayerHardware> gHardware; // guarded by gMutex

template <typename F>
void Fill(F& member, const F& fallback)
{
    // Calling an empty std::function throws, so each gap is closed before the table is stored.
    if (!member)
        member = fallback;
}

} // namespace

PlayerHardware DefaultPlayerHardware()
{
    PlayerHardware h;
    // A call that does not complete is logged by the call and gives 0.
    h.preferredBufferSize = [] { return CallGuile<long>("preferred-buffer-size"); };
    h.setBufferSize = [](int frames) { AudioHW::SetBufferSize(frames); };
    h.setSampleRate = [](double rate) { AudioHW::SetSampleRate(rate); };
    h.inputHasDests = [] { return AudioHW::InputStreamer().HasDests(); };
    h.applyOutput = [] { AudioHW::Apply(false, true); };
    h.syncRunningState = [] { AudioHW::SyncRunningState(true); };
    h.trySyncRunningState = [] { AudioHW::TrySyncRunningState(true); };
    // The return type is spelled out because a lambda would otherwise deduce a value and try to
    // copy the streamer.
    h.outputStreamer = []() -> AudioStreamer& { return AudioHW::OutputStreamer(); };
    return h;
}

PlayerHardware CurrentPlayerHardware()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gHardware)
        gHardware = DefaultPlayerHardware();
    // The copy is made under the lock, but its functions are called after the lock is released, so
    // they may use this table themselves.
    return *gHardware;
}

void SetPlayerHardware(const PlayerHardware& hardware)
{
    // The new table is completed before the lock is taken, which is then held just for the
    // exchange.
    auto next = std::make_optional(hardware);
    const PlayerHardware fallback = DefaultPlayerHardware();
    Fill(next->preferredBufferSize, fallback.preferredBufferSize);
    Fill(next->setBufferSize, fallback.setBufferSize);
    Fill(next->setSampleRate, fallback.setSampleRate);
    Fill(next->inputHasDests, fallback.inputHasDests);
    Fill(next->applyOutput, fallback.applyOutput);
    Fill(next->syncRunningState, fallback.syncRunningState);
    Fill(next->trySyncRunningState, fallback.trySyncRunningState);
    Fill(next->outputStreamer, fallback.outputStreamer);
    std::lock_guard<std::mutex> lock(gMutex);
    gHardware = std::move(next);
}

} // namespace PN
