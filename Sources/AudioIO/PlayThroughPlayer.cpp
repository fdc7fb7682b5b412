/*
 * Supplies input monitoring with players and with access to the player's hardware settings.
 * InstallPlayThroughServices registers a factory for MonitorPlayer, which forwards to a
 * SoundPlayer and keeps playback errors away from the recorder.
 */
#include "AudioIO/PlayThroughPlayer.h"

#include "AudioIO/PlayerHardware.h"
#include "AudioIO/SoundPlayer.h"
#include "SoundFile/PlayThrough.h"
#include "Utils/Logging.h"

#include <exception>

namespace PN {
namespace {

class MonitorPlayer : public PlayThroughPlayer {
public:
    void SetData(SoundDataPtr data) override { player_.SetData(std::move(data)); }
    void SetKeepDeviceRate(bool keep) override { player_.SetKeepDeviceRate(keep); }
    bool Play(SampleTime start, const MCEnsemble& ranges, bool loops, std::shared_ptr<FeederThread> feeder) override
    {
        // The recorder starts monitoring from its own start: a device that
        // cannot play is logged there, and recording goes on without it.
        try {
            player_.Play(start, ranges, loops, feeder);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "Input monitoring cannot play: " << e;
        }
        // With exceptions caught above, the player's state is what tells the caller whether
        // monitoring runs.
        return player_.IsPlaying();
    }

private:
    SoundPlayer player_{false};
};

} // namespace

void InstallPlayThroughServices()
{
    PlayThroughServices services;
    services.makePlayer = [] { return std::make_unique<MonitorPlayer>(); };
    // The hardware is looked up at each call, so a later SetPlayerHardware takes effect without
    // installing the services again.
    services.setHardwareBufferSize = [](int frames) { CurrentPlayerHardware().setBufferSize(frames); };
    services.preferredBufferSize = [] { return CurrentPlayerHardware().preferredBufferSize(); };
    SetPlayThroughServices(std::move(services));
}

} // namespace PN
