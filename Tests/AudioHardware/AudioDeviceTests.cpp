#include "AudioHardware/AudioDevice.h"
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/DeviceObs.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace PNTest;

TEST(AudioDevice, IdentifierNamesHostApiDirectionAndDevice)
{
    const struct Case {
        int in, out;
        const char* expected;
    } cases[] = {{2, 0, "ASIO / in / Fireface"}, {0, 8, "ASIO / out / Fireface"},
                 {2, 2, "ASIO / io / Fireface"}, {0, 0, "ASIO / - / Fireface"}};
    for (const auto& c : cases)
        EXPECT_EQ(PN::AudioDeviceIdentifier("ASIO", c.in, c.out, "Fireface"), c.expected) << c.in << "/" << c.out;
}

TEST(AudioDevice, MinimumBufferIsThePowerOfTwoFrom64ThatHoldsTheHighLatency)
{
    const struct Case {
        double highIn, highOut, rate;
        int expected;
    } cases[] = {{0.01, 0.02, 44100, 1024}, {0, 0, 48000, 64}, {0.001, 0, 48000, 64},
                 {0.0014, 0, 48000, 128},   {0.02, 0.01, 48000, 1024}, {0.1, 0.1, 96000, 16384}};
    for (const auto& c : cases)
        EXPECT_EQ(PN::MinBufferSizeFor(c.highIn, c.highOut, c.rate), c.expected)
            << c.highIn << " " << c.highOut << " @" << c.rate;
}

TEST(AudioDevice, PlaceholderIsInvalidAndEmpty)
{
    PN::AudioDevice device;
    EXPECT_FALSE(device.IsValid());
    EXPECT_EQ(device.DeviceIndex(), -1);
    EXPECT_EQ(device.DeviceName(), "");
    EXPECT_EQ(device.DeviceUID(), "");
    EXPECT_EQ(device.TotalInputChannels(), 0);
    EXPECT_EQ(device.HostApiType(), 0);
    EXPECT_TRUE(device.DefaultChannels(false).empty());
    EXPECT_EQ(device.MinBufferSize(), 0);
    EXPECT_EQ(device.MaxBufferSize(), 0);
    EXPECT_EQ(device.OutputChannelName(1), "Channel 2");
    EXPECT_FALSE(device.SameDevice(PN::AudioDevice()));
    PN::AudioDevice copy = device;
    EXPECT_TRUE(copy.SameDevice(device));
    std::ostringstream text;
    text << device;
    EXPECT_EQ(text.str(), "-1: (0 in, 0 out) ");
}

TEST(DeviceObs, EveryDeviceEventIsLoggedAndPostsOneUpdate)
{
    PNTest::LogCapture log;
    int posts = 0;
    const struct Case {
        const char* action;
        const char* logged;
    } cases[] = {{"add", "OnDeviceAdded"},
                 {"remove", "OnDeviceRemoved"},
                 {"change", "OnDeviceStateChanged: dwNewState: change, pwstrDeviceId: /devices/card1"}};
    for (const auto& c : cases)
        PN::DeviceObs::OnDeviceEvent(c.action, "/devices/card1", [&] { ++posts; });
    EXPECT_EQ(posts, 3);
    for (const auto& c : cases)
        EXPECT_TRUE(log.Has(PN::LogLevel::Info, c.logged)) << c.action;
}
