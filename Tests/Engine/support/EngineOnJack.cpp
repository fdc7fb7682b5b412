/*
 * Before each test, aims the process's audio settings at one shared JACK server, once it is
 * running and its device is listed; afterwards the player hardware is set back to an empty value.
 */
#include "Engine/support/EngineOnJack.h"

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/PlayerHardware.h"

namespace PNTest {

namespace AudioHW = PN::AudioHW;

JackDummyServer& EngineJackServer()
{
    static JackDummyServer server(int(kJackRate), 256);
    return server;
}

void EngineOnJack::SetUp()
{
    ASSERT_TRUE(EngineJackServer().Running()) << "jackd did not start";
    const std::string identifier = "JACK Audio Connection Kit / io / system";
    ASSERT_TRUE(EngineJackServer().DeviceListed(identifier));
    AudioHW::Configure(identifier, identifier, 256, true);
    AudioHW::SetSampleRate(kJackRate);
    AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
    AudioHW::Apply(true, true);
    PN::PlayerHardware hw;
    // The same 256 that the server and Configure are given; change them together.
    hw.preferredBufferSize = [] { return 256L; };
    PN::SetPlayerHardware(hw);
}

void EngineOnJack::TearDown()
{
    AudioHW::SyncRunningState(true);
    PN::SetPlayerHardware({});
}

} // namespace PNTest
