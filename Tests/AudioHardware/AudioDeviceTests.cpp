/*
 * Checks the audio device logic that works without sound hardware: identifiers, buffer sizes, the
 * placeholder device, and which device events ask for an update of the list. Events are passed in
 * as action and path strings, and a counting callback takes the place of the update. Where cases
 * stand in a table they are mostly independent, but the sound event table is one continuous story
 * whose rows must stay in order. Only the last test reads the running system.
 */
#include "AudioHardware/AudioDevice.h"
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/DeviceObs.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace PNTest;

// The direction comes from the channel counts alone: inputs only give "in", outputs only "out",
// both "io", and neither "-".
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
    // The larger of the two latencies times the rate is rounded up to a power of two, never below
    // 64. So 0.02 s at 44100 is 882 frames and gives 1024, 0.0014 s at 48000 is 67.2 and gives
    // 128, while 0.001 s is 48 and stays at 64.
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
    // The index counts from 0 but the fallback name from 1, so index 1 is "Channel 2".
    EXPECT_EQ(device.OutputChannelName(1), "Channel 2");
    // Two placeholders made separately are different devices although all their values agree; only
    // a copy, as below, shares the identity.
    EXPECT_FALSE(device.SameDevice(PN::AudioDevice()));
    PN::AudioDevice copy = device;
    EXPECT_TRUE(copy.SameDevice(device));
    std::ostringstream text;
    text << device;
    // The text ends in a space because the empty name follows it.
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
    // Here the path does not matter for the posting: even a bare card without a PCM node posts.
    // SoundDeviceEvents is the stricter filter.
    for (const auto& c : cases)
        PN::DeviceObs::OnDeviceEvent(c.action, "/devices/card1", [&] { ++posts; });
    EXPECT_EQ(posts, 3);
    for (const auto& c : cases)
        EXPECT_TRUE(log.Has(PN::LogLevel::Info, c.logged)) << c.action;
}

// A PCM node posts when it is new on "add" or known on "remove". A card's "change" posts only if
// one of its PCM nodes is known: card2 has two by then, card1 has none. Control and MIDI nodes
// never post.
TEST(SoundDeviceEvents, OnlyEventsThatChangeTheAudioDevicesPostAnUpdate)
{
    const std::string card1 = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1";
    const struct Case {
        const char* what;
        const char* action;
        std::string path;
        int posts; // after this event, since the start
        // The complete set of known nodes expected after this event, also where the event changes
        // nothing.
        std::set<std::string> pcms;
    } cases[] = {
        // A MIDI keyboard is plugged in: its card has no PCM nodes.
        {"a MIDI card appears", "add", card1, 0, {"pcmC0D0p"}},
        {"its control node appears", "add", card1 + "/controlC1", 0, {"pcmC0D0p"}},
        {"its MIDI node appears", "add", card1 + "/midiC1D0", 0, {"pcmC0D0p"}},
        {"the MIDI card turns ready", "change", card1, 0, {"pcmC0D0p"}},
        {"a known PCM node is announced again", "add", "/devices/pci0000:00/sound/card0/pcmC0D0p", 0, {"pcmC0D0p"}},
        // A USB audio interface is plugged in.
        {"an audio interface's playback node appears", "add", "/devices/usb2/sound/card2/pcmC2D0p", 1,
         {"pcmC0D0p", "pcmC2D0p"}},
        {"its capture node appears", "add", "/devices/usb2/sound/card2/pcmC2D0c", 2,
         {"pcmC0D0p", "pcmC2D0c", "pcmC2D0p"}},
        {"the audio card turns ready", "change", "/devices/usb2/sound/card2", 3,
         {"pcmC0D0p", "pcmC2D0c", "pcmC2D0p"}},
        // The MIDI keyboard is unplugged.
        {"the MIDI node goes", "remove", card1 + "/midiC1D0", 3, {"pcmC0D0p", "pcmC2D0c", "pcmC2D0p"}},
        {"the MIDI card goes", "remove", card1, 3, {"pcmC0D0p", "pcmC2D0c", "pcmC2D0p"}},
        {"an unknown PCM node goes", "remove", "/devices/usb3/sound/card3/pcmC3D0p", 3,
         {"pcmC0D0p", "pcmC2D0c", "pcmC2D0p"}},
        {"the audio interface's playback node goes", "remove", "/devices/usb2/sound/card2/pcmC2D0p", 4,
         {"pcmC0D0p", "pcmC2D0c"}},
    };
    PNTest::LogCapture log;
    int posts = 0;
    // Starts out knowing card0's playback node, which is why announcing that node again posts
    // nothing.
    PN::SoundDeviceEvents events({"pcmC0D0p"}, [&] { ++posts; });
    for (const auto& c : cases) {
        // The same object takes every row, so one wrong row can make the following ones fail too;
        // look at the first failure.
        events.OnEvent(c.action, c.path);
        EXPECT_EQ(posts, c.posts) << c.what;
        EXPECT_EQ(events.PcmNodes(), c.pcms) << c.what;
    }
    // An event that is passed over still leaves a verbose line with its action and path.
    EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, "Sound device event leaves the audio devices as they are: add " + card1 +
                                                   "/midiC1D0"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "OnDeviceAdded"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "OnDeviceRemoved"));
}

TEST(SoundDeviceEvents, TheSystemsPcmNodesAreListedByTheirNames)
{
    // udev's list is sysfs's: the nodes under /sys/class/sound (none in a container).
    std::set<std::string> expected;
    // With an error code a missing folder gives an empty range instead of an exception, so the
    // expected set is then empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/sound", error)) {
        const std::string name = entry.path().filename().string();
        // Matches only at the start of the name, which leaves out control, MIDI and timer nodes.
        if (name.rfind("pcmC", 0) == 0)
            expected.insert(name);
    }
    const auto listed = PN::SoundDeviceEvents::ListPcmNodes();
    // Compared as sets, so the order in which the nodes are listed does not matter.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

