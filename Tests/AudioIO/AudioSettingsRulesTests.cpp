// Rules of the PortAudio back end and the settings that need no device.
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamerImplPA.h"

#include <gtest/gtest.h>

// A flagged callback loses the gap since the end of the previous buffer, but at least its own
// length, and just that length when the gap is negative or over five seconds. A gap of 1000 frames
// gives 1000 for a 512-frame callback, while a gap of 100 gives 512.
TEST(LostFrames, EstimateFromTheBufferTimeline)
{
    const double rate = 48000;
    const double t0 = 1.0;
    // The previous buffer began at 1.0 s and lasted 256 / 48000 s, so a gapless callback would
    // come at about 1.00533 s.
    const double next = t0 + 256 / rate; // right after a 256-frame callback
    const struct Case {
        const char* what;
        bool hasPrevious;
        double t;
        int frames;
        bool flagged;
        bool wasapi;
        long hostLost;
        int expected;
    } cases[] = {
        {"a 1000-frame gap longer than the callback", true, next + 1000 / rate, 512, true, false, 0, 1000},
        {"a gap not longer than the callback counts the callback", true, next + 1000 / rate, 1000, true, false, 0, 1000},
        {"a gap shorter than the callback", true, next + 100 / rate, 512, true, false, 0, 512},
        {"a gap beyond five seconds counts the callback", true, next + 6, 512, true, false, 0, 512},
        {"time going backwards counts the callback", true, t0 - 1, 512, true, false, 0, 512},
        {"unflagged callbacks lose nothing", true, next + 1000 / rate, 512, false, false, 0, 0},
        {"the first callback loses nothing", false, next + 1000 / rate, 512, true, false, 0, 0},
        {"the host's own count wins", true, next + 1000 / rate, 512, true, true, 77, 77},
        {"a WASAPI stream without a count loses nothing", true, next + 1000 / rate, 512, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        PN::AudioHW::LostFrameState state;
        if (c.hasPrevious)
            state = {t0, 256, true};
        EXPECT_EQ(PN::AudioHW::EstimateLostFrames(state, rate, c.t, c.frames, c.flagged, c.wasapi, c.hostLost),
                  c.expected)
            << c.what;
        // The state moves on even when nothing was lost, since the next gap is measured from this
        // callback.
        EXPECT_TRUE(state.hasPrevious) << c.what;
        EXPECT_EQ(state.previousFrames, c.frames) << c.what;
    }
    PN::AudioHW::LostFrameState state{t0, 256, true};
    // Without a rate, times can't be turned into frames, so the call returns 0 and leaves the
    // state as it was.
    EXPECT_EQ(PN::AudioHW::EstimateLostFrames(state, 0, next + 1, 512, true, false, 0), 0) << "no rate";
    EXPECT_EQ(state.previousFrames, 256) << "no rate changes nothing";
}

// The digit counts leave out the leading 1, so a match is 23 characters long. The record pads its
// three fields to 8, 10 and 26 characters, 44 in all, and the middle field equals the six digits
// after that leading 1. A name that doesn't match gives an empty string.
TEST(CalibrationRecord, DerivedFromTwentyTwoDigitsInTheName)
{
    const struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"ASIO / Mic 333D01 11234567890123456789012 X", "333D01  123456    11234567890123456789012   "},
        {"333D01 11234567890123456789012", "333D01  123456    11234567890123456789012   "},
        {"ASIO / Mic 333D01 1123456789012345678901", ""},     // 21 digits
        {"ASIO / Mic 333D01 112345678901234567890123", ""},   // 23 digits: no word end
        {"ASIO / Mic 333D01 21234567890123456789012", ""},    // not the digit 1
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string record = PN::AudioHW::CalibrationRecordFor(c.name);
        EXPECT_EQ(record, c.expected) << c.name;
        if (*c.expected) {
            EXPECT_EQ(record.size(), 44u) << c.name;
        }
    }
}
