/*
 * Checks how PortAudio result codes turn into host API names, log lines and exceptions, and how a
 * sample rate is picked when a device refuses the requested one. The tests call free functions
 * directly and open no stream. Tables of cases drive the host API and sample rate tests. Where
 * logging matters, a LogCapture is made before the calls and read after them.
 */
#include "AudioHardware/PAError.h"
#include "AudioHardware/SampleRateChoice.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <set>
#include <stdexcept>

using namespace PNTest;

// Type 6 is a gap in PortAudio's own numbering, so it must come out as "Unknown" just as a
// negative value does.
TEST(PAError, HostApiNamesByTypeId)
{
    const struct Case {
        int type;
        const char* name;
    } cases[] = {{0, "InDevelopment"}, {2, "MME"},  {3, "ASIO"},   {6, "Unknown"},         {8, "ALSA"},
                 {12, "JACK"},         {13, "WASAPI"}, {14, "AudioScienceHPI"}, {15, "Unknown"}, {-1, "Unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(PN::HostApiTypeName(c.type), c.name) << "type " << c.type;
}

TEST(PAError, NonNegativeResultsAreNoErrors)
{
    PNTest::LogCapture log;
    // PortAudio signals errors with negative codes; a positive result can be a count, so 42 must
    // pass as quietly as 0.
    for (int code : {0, 1, 42}) {
        EXPECT_NO_THROW(PN::ThrowPAError("Pa_StartStream", code)) << code;
        PN::LogPAError("Pa_StopStream", code);
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(PAError, NegativeResultsAreLoggedAndThrownWithTheCallName)
{
    PNTest::LogCapture log;
    // Built from Pa_GetErrorText, so the expectation follows the wording of the PortAudio library
    // that is linked in.
    const std::string expected = std::string("Pa_OpenStream failed: ") + Pa_GetErrorText(paInvalidDevice);
    EXPECT_EQ(PN::PAErrorMessage("Pa_OpenStream", paInvalidDevice), expected);
    try {
        PN::ThrowPAError("Pa_OpenStream", paInvalidDevice);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Throwing PA error: " + expected));
    EXPECT_NO_THROW(PN::LogPAError("Pa_CloseStream", paBadStreamPtr));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "PA error: Pa_CloseStream failed: "));
}

TEST(SampleRateChoice, SmallestSupportedAtOrAboveElseLargestBelow)
{
    const struct Case {
        const char* what;
        std::set<double> supported;
        double defaultRate;
        double requested;
        double expected;
    } cases[] = {
        {"only 48 kHz, asked 44.1 kHz", {48000}, 48000, 44100, 48000},
        {"only 48 kHz, asked 96 kHz", {48000}, 48000, 96000, 48000},
        {"the request is supported", {44100, 48000}, 48000, 44100, 44100},
        {"nothing supported keeps the request", {}, 48000, 44100, 44100},
        {"above the request wins over below", {32000, 88200}, 44100, 44100, 88200},
        {"largest below when nothing is above", {8000, 16000, 22050}, 22050, 44100, 22050},
        {"the default rate is a candidate", {12345}, 12345, 11025, 12345},
        {"an odd request between candidates", {44100, 48000}, 44100, 46000, 48000},
    };
    for (const auto& c : cases) {
        // The predicate answers true for a rate that fails. With {32000, 88200} and 44100 asked,
        // 44100 fails and 88200 is chosen although 32000 is nearer.
        const double chosen = PN::ChooseSampleRateFrom(c.requested, c.defaultRate,
                                                       [&](double rate) { return !c.supported.count(rate); });
        EXPECT_EQ(chosen, c.expected) << c.what;
    }
}
