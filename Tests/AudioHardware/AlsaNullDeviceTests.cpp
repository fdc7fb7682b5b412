// The device list and the rate choice against ALSA null PCMs, through PortAudio.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/SampleRateChoice.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace PNTest;

namespace {

// One configuration for the whole program: PortAudio reads it once a start.
struct AlsaNull : ::testing::Test {
    // Runs once before the suite's first test, so the configuration is in place before a test here
    // asks for the device list.
    static void SetUpTestSuite()
    {
        folder = new PNTest::ScratchFolder;
        config = new PNTest::AlsaNullConfig(folder->Path(), {"pn_null_a"});
        // ALSA may read the configuration again until the process ends.
        std::atexit([] { delete folder; });
    }
    static PNTest::ScratchFolder* folder;
    // Shared by the whole suite: a test that changes the PCMs has to put pn_null_a back, since the
    // others look for it.
    static PNTest::AlsaNullConfig* config;
};
PNTest::ScratchFolder* AlsaNull::folder;
PNTest::AlsaNullConfig* AlsaNull::config;

// A miss gives the placeholder device, so callers check IsValid() before they rely on the result.
PN::AudioDevice FindByName(const std::string& displayName)
{
    for (int i = 0; i < PN::CountAudioDevices(); ++i)
        if (PN::GetAudioDevice(i).DeviceName() == displayName)
            return PN::GetAudioDevice(i);
    return PN::AudioDevice();
}

} // namespace

TEST_F(AlsaNull, TheNullPcmIsListedWithItsIdentifier)
{
    const PN::AudioDevice device = FindByName("ALSA / pn_null_a");
    ASSERT_TRUE(device.IsValid()) << "devices: " << PN::CountAudioDevices();
    // The middle part is "io" because the null PCM offers both inputs and outputs.
    EXPECT_EQ(device.DeviceUID(), "ALSA / io / pn_null_a");
    EXPECT_EQ(device.HostApiType(), paALSA);
    EXPECT_GT(device.TotalOutputChannels(), 0);
    // SameDevice compares identity: the lookup must lead to the listed device's own object, not to
    // one with equal values.
    EXPECT_TRUE(PN::FindAudioDevice("ALSA / io / pn_null_a", false).SameDevice(device));
    EXPECT_FALSE(PN::FindAudioDevice("ALSA / io / not there", false).IsValid());
    EXPECT_GE(device.MinBufferSize(), 64);
    // Starts at 1 so that each entry has a predecessor. The strict comparison also rules out two
    // entries with the same name.
    for (int i = 1; i < PN::CountAudioDevices(); ++i)
        EXPECT_LT(PN::GetAudioDevice(i - 1).DeviceName(), PN::GetAudioDevice(i).DeviceName())
            << "one host API's devices are sorted by display name";
    EXPECT_EQ(device.MaxBufferSize(), 8 * device.MinBufferSize());
}

TEST_F(AlsaNull, AnIndexOutsideTheListIsRefused)
{
    const int count = PN::CountAudioDevices();
    // The count itself is the first position past the end, and -1 the last one before the start.
    for (int position : {-1, count, count + 100})
        EXPECT_THROW(PN::GetAudioDevice(position), std::out_of_range) << position;
    // With an empty list count - 1 would be -1, which has to be refused.
    if (count > 0) {
        EXPECT_NO_THROW(PN::GetAudioDevice(count - 1));
    }
}

TEST_F(AlsaNull, SampleRateChoiceKeepsRatesTheDeviceTakes)
{
    if (PNTest::kAlsaNullTooSlow) {
        GTEST_SKIP() << "null PCM buffers are too slow to free under ThreadSanitizer";
    }
    const PN::AudioDevice device = FindByName("ALSA / pn_null_a");
    ASSERT_TRUE(device.IsValid());
    // The null PCM takes any rate, so the request stands. One probe only: each
    // commits the null PCM's largest (4 GiB) buffer, slow to free under TSAN.
    EXPECT_EQ(PN::ChooseSampleRate(device.DeviceIndex(), false, 96000), 96000);
    // An index no device has: there is nothing to probe, and the requested rate comes back
    // unchanged.
    EXPECT_EQ(PN::ChooseSampleRate(9999, false, 44100), 44100);
}

TEST_F(AlsaNull, IdentitiesSurviveARebuildAfterAPcmIsAdded)
{
    PNTest::LogCapture log;
    // This copy is held through all three rebuilds and never looked up again, so its later
    // validity shows what a rebuild does to copies already handed out.
    const PN::AudioDevice before = FindByName("ALSA / pn_null_a");
    ASSERT_TRUE(before.IsValid());
    int told = 0;
    PN::OnDeviceListChange([&] { ++told; });
    // The count runs on for the whole program, so only the difference from here is meaningful.
    const int changes = PN::DeviceListChangeCount();

    // "pn_null_0" sorts before "pn_null_a", so the known device moves back in the list; its
    // identity must not depend on its position.
    config->SetPcms({"pn_null_0", "pn_null_a"});
    PN::UpdateDeviceList();

    EXPECT_EQ(PN::DeviceListChangeCount(), changes + 1);
    EXPECT_EQ(told, 1);
    const PN::AudioDevice after = FindByName("ALSA / pn_null_a");
    EXPECT_TRUE(after.SameDevice(before)) << "the same device keeps its object";
    EXPECT_TRUE(before.IsValid());
    EXPECT_EQ(after.DeviceUID(), "ALSA / io / pn_null_a");
    EXPECT_TRUE(FindByName("ALSA / pn_null_0").IsValid()) << "the new PCM is listed";

    // Now the known device is the one left out, while the list itself is not empty.
    config->SetPcms({"pn_null_0"});
    PN::UpdateDeviceList();
    EXPECT_FALSE(before.IsValid()) << "a device that went away turns invalid in every copy";
    config->SetPcms({"pn_null_a"});
    PN::UpdateDeviceList();
    EXPECT_TRUE(before.IsValid()) << "and comes back as the same object";
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Updating device list..."));
}
