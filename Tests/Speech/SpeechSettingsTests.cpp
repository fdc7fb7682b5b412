// The synthesizer's rate and pitch as the engine gets them, the pitch markup,
// result texts, and the sink the engine writes its samples into.

#include "Effects/Speech/SapiResult.h"
#include "Effects/Speech/SapiSpeechOutputStream.h"
#include "Effects/Speech/SpeechSettings.h"
#include "SoundFile/RingBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace PN;

// Checks the conversions from the user's rate and pitch to engine values and markup, the texts
// made from failure codes, and the stream that turns the engine's bytes into ring buffer frames.
// The settings tests run tables of inputs through free functions and print the failing input. In
// the stream tests, Write is the producer and the test reads the same RingBuffer back, so byte
// counts, pending bytes and frames can be compared after each call.
TEST(SpeechSettings, RateIsClampedAndGivenToTheEngineAsWordsPerMinute)
{
    // The stored rate keeps its fraction and only the engine's value is rounded: 190.6 stays 190.6
    // but is spoken at 191. NaN has a row because it compares false with both limits, so a clamp
    // such as std::clamp would pass it through; here it must become 100.
    struct Case {
        double set;
        double stored;
        int engine;
    } cases[] = {
        {50, 100, 100}, {100, 100, 100}, {160, 160, 160}, {190, 190, 190},
        {190.6, 190.6, 191}, {220, 220, 220}, {500, 220, 220},
        {std::numeric_limits<double>::quiet_NaN(), 100, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampSpeechRate(c.set), c.stored) << c.set;
        EXPECT_EQ(EngineSpeechRate(c.set), c.engine) << c.set;
    }
}

TEST(SpeechSettings, PitchMarkupStepAndEnginePitch)
{
    // The step is a tenth of the distance from 100, rounded: 84 gives -1.6 and so -2. It stops at
    // 10, so 1000, which clamps to 300 and would give 20, still yields 10.
    struct Case {
        double pitch;
        int step;
        const char* markup; // of the text "a"
    } cases[] = {
        {10, -8, "<pitch absmiddle=\"-8\">a</pitch>"},   // below 25 counts as -7.5
        {25, -8, "<pitch absmiddle=\"-8\">a</pitch>"},   // -7.5 rounds away from zero
        {84, -2, "<pitch absmiddle=\"-2\">a</pitch>"},
        {100, 0, "<pitch absmiddle=\"+0\">a</pitch>"},
        {105, 1, "<pitch absmiddle=\"+1\">a</pitch>"},   // 0.5 rounds away from zero
        {150, 5, "<pitch absmiddle=\"+5\">a</pitch>"},
        {200, 10, "<pitch absmiddle=\"+10\">a</pitch>"},
        {1000, 10, "<pitch absmiddle=\"+10\">a</pitch>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PitchMarkupValue(c.pitch), c.step) << c.pitch;
        // Derived from the rounded step, not from the pitch itself: 84 gives 50 - 10 = 40, where
        // the unrounded -1.6 would give 42.
        EXPECT_EQ(EnginePitch(c.pitch), 50 + 5 * c.step) << c.pitch;
        EXPECT_EQ(PitchMarkup(c.pitch, "a"), c.markup) << c.pitch;
    }
    EXPECT_EQ(ClampSpeechPitch(10), 25);
    EXPECT_EQ(ClampSpeechPitch(1000), 300);
}

TEST(SpeechSettings, MarkupCharactersBecomeEntitiesInsideThePitchElement)
{
    // Ampersands must not be escaped twice, or "&lt;" would turn into "&amp;lt;". The two UTF-8
    // bytes at the end pass through unchanged.
    EXPECT_EQ(PitchMarkup(100, "1 < 2 & \"x\" 'y' > z \xc3\xa9"),
              "<pitch absmiddle=\"+0\">1 &lt; 2 &amp; &quot;x&quot; &apos;y&apos; &gt; z \xc3\xa9</pitch>");
    EXPECT_EQ(PitchMarkup(100, ""), "<pitch absmiddle=\"+0\"></pitch>");
}

TEST(SpeechSettings, FailureTextsCarryTheCodeInLowerCaseHex)
{
    EXPECT_EQ(HRFailureText("FindVoiceTokenByIdentifier", kHRNotFound),
              "FindVoiceTokenByIdentifier failed (HRESULT=0x80070490)");
    EXPECT_EQ(HRFailureText("X", 0x5), "X failed (HRESULT=0x5)");
    // kHRFalse is a success code although it is not zero, so a test for "not kHROk" would throw
    // here wrongly.
    EXPECT_NO_THROW(ThrowIfHRFailed("X", kHRFalse));
    try {
        ThrowIfHRFailed("ISpVoice::Speak", kHRFail);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ISpVoice::Speak failed (HRESULT=0x80004005)");
    }
}

namespace {

// Little-endian bytes of 16-bit samples.
std::string Bytes(std::initializer_list<int16_t> samples)
{
    std::string out;
    for (int16_t s : samples) {
        // The cast to unsigned keeps the sign out of the shift: -32768 becomes 0x8000 and is
        // stored as 00 80.
        out += char(uint16_t(s) & 0xff);
        out += char(uint16_t(s) >> 8);
    }
    return out;
}

} // namespace

TEST(SapiSpeechOutputStream, OddBytesWaitForTheirPartner)
{
    RingBuffer ring(22050, 1, 100, false, false);
    SapiSpeechOutputStream stream(ring);
    EXPECT_EQ(stream.Format().samplesPerSecond, 22050u);
    EXPECT_EQ(stream.Format().averageBytesPerSecond, 44100u);

    // The bytes are 00 40 00 80 01 00, so a first write of three ends in the middle of -32768.
    const std::string bytes = Bytes({16384, -32768, 1});
    struct Step {
        size_t from, size;
        PN::SampleTime framesAfter;
        int pendingAfter;
    } steps[] = {
        {0, 3, 1, 1}, // one sample, one byte kept
        {3, 0, 1, 1}, // nothing written, the byte stays
        {3, 1, 2, 0}, // completes -32768
        {4, 2, 3, 0},
    };
    for (const Step& s : steps) {
        // Starts at a value no step expects, so a Write that leaves it untouched is noticed, even
        // for size 0. The count includes a byte that is only kept: the first step reports 3
        // although one frame arrives.
        uint32_t written = 99;
        EXPECT_EQ(stream.Write(bytes.data() + s.from, uint32_t(s.size), &written), kHROk) << s.from;
        EXPECT_EQ(written, s.size) << s.from;
        EXPECT_EQ(ring.AvailableFrames(), s.framesAfter) << s.from;
        EXPECT_EQ(stream.PendingByteCount(), s.pendingAfter) << s.from;
    }
    EXPECT_EQ(stream.Position(), 6);
    float out[3] = {};
    ASSERT_EQ(ring.GetSamples(out, 3), 3);
    // Samples are divided by 32768, which a float holds exactly, so exact comparison is right.
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 1.0f / 32768);
}

TEST(SapiSpeechOutputStream, BadArgumentsAndAClosedRingFail)
{
    RingBuffer ring(22050, 1, 100, true, true);
    SapiSpeechOutputStream stream(ring);
    uint32_t written = 7;
    // Null is an error only when there are bytes to take; the count is reset even then.
    EXPECT_EQ(stream.Write(nullptr, 2, &written), kHRPointer);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream.Write(nullptr, 0, &written), kHROk);

    const std::string bytes = Bytes({1, 2});
    ring.Close();
    written = 7;
    // A refused write leaves no trace: nothing counted, no frame added, position still 0.
    EXPECT_EQ(stream.Write(bytes.data(), 4, &written), kHRFail);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(ring.AvailableFrames(), 0);
    EXPECT_EQ(stream.Position(), 0);
}
