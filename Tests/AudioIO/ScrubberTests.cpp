// The scrubber on its own: filter priming, the three modes' play heads and
// gains, and the window buffer at the timeline's end. Render runs on the test
// thread in place of the audio thread.
#include "AudioIO/Scrubber.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "AudioIO/support/RampSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using PN::Scrubber;
using PN::Scrambling;
using PNTest::ConstantSound;
using PNTest::RampSound;

namespace {

// At this rate the scrubber steps its filter every 120 frames and a repeat grain lasts 1680
// frames, which is where many of the frame counts below come from.
constexpr double kScrubRate = 48000;

// The scrubbing mode is global state that outlives a test. The destructor puts back "repeat", not
// the mode found on entry, because the first test expects that mode at the start. Scopes therefore
// don't nest: leaving an inner one ends the outer one's mode too.
struct ModeScope {
    explicit ModeScope(const char* mode) { PN::SetScrubbingMode(PN::GuileSymbol(mode)); }
    ~ModeScope() { PN::SetScrubbingMode(PN::GuileSymbol("repeat")); }
};

std::vector<float> Render(Scrubber& scrubber, PN::SoundData& data, PN::SampleTime frames)
{
    // Prefilled with 9, far above any level these sounds have, so a sample that the scrubber
    // leaves unwritten fails the caller's checks instead of passing as silence.
    std::vector<float> out(static_cast<size_t>(frames * data.ChannelCount()), 9.0f);
    PN::SampleTime read = 0;
    EXPECT_EQ(scrubber.Render(data, out.data(), read, frames), frames) << "an active scrub fills the slice";
    return out;
}

// The fractional source frame a ramp sample stands for.
double RampPosition(float sample)
{
    // Inverts a ramp in which frame n has the value (n + 1) / kScale. Silence reads as -1 and so
    // can't be mistaken for frame 0, and since the ramp is linear, an interpolated sample gives a
    // fractional frame.
    return sample * RampSound::kScale - 1;
}

} // namespace

TEST(Scrubbing, ModeStartsAsRepeatAndIgnoresUnknownNames)
{
    EXPECT_EQ(PN::CurrentScrubbingMode(), PN::ScrubbingRepeat);
    const struct Case {
        const char* name;
        PN::ScrubbingMode expected;
    } cases[] = {
        {"tape", PN::ScrubbingTape}, {"bogus", PN::ScrubbingTape},     {"velocity", PN::ScrubbingVelocity},
        {"", PN::ScrubbingVelocity}, {"Repeat", PN::ScrubbingVelocity}, {"repeat", PN::ScrubbingRepeat},
    };
    // The order of the cases matters, since each starts from the mode the one before it left:
    // "bogus" expects tape because "tape" came first. "Repeat" shows that case counts, and the
    // final "repeat" restores the mode for the tests that follow.
    for (const auto& c : cases) {
        PN::SetScrubbingMode(PN::GuileSymbol(c.name));
        EXPECT_EQ(PN::CurrentScrubbingMode(), c.expected) << "after \"" << c.name << "\"";
    }
}

TEST(Scrubbing, PrimedFilterSitsOnItsTarget)
{
    for (const double target : {1.0, 1000.0, 2880000.0, 1e8}) {
        PN::ScrubFilter filter;
        for (int i = 0; i < Scrubber::kPrimingSteps; ++i)
            filter.Step(target);
        EXPECT_NEAR(filter.Output(), target, target * 1e-6) << "target " << target;
    }

    // A new tape scrub starts playing at the pointer.
    ModeScope mode("tape");
    RampSound sound(kScrubRate, 1, 100000);
    for (const PN::SampleTime target : {PN::SampleTime(1000), PN::SampleTime(77777)}) {
        Scrubber scrubber;
        scrubber.SetScrambling(Scrambling(PN::Range{0, 100000}));
        scrubber.Update(true, target, 0);
        const std::vector<float> out = Render(scrubber, sound, 1);
        EXPECT_NEAR(scrubber.CurrentFiltered(), target, target * 1e-6) << "target " << target;
        // The previous value has to be on the target as well, or the head would still have a
        // distance to cover as the scrub begins.
        EXPECT_NEAR(scrubber.PreviousFiltered(), target, target * 1e-6) << "target " << target;
        EXPECT_NEAR(RampPosition(out[0]), double(target), 0.05) << "target " << target;
    }
}

TEST(Scrubbing, TapeCatchesUpFasterOnLongJumps)
{
    ModeScope mode("tape");
    ConstantSound sound(kScrubRate, 1, 1000000, 0.5f);
    Scrubber scrubber;
    scrubber.SetScrambling(Scrambling(PN::Range{0, 1000000}));
    scrubber.Update(true, 0, 0);
    // The scrub starts at 0 and only then gets its far pointer. Started at 500000 directly, the
    // filter would be primed there and there would be nothing to catch up.
    scrubber.Update(true, 500000, 0);
    const int updates = 40;
    // 40 updates of 120 frames are 4800 frames, a tenth of a second.
    Render(scrubber, sound, PN::SampleTime(updates) * Scrubber::FramesPerUpdate(kScrubRate));

    // The same filter stepped once per update only.
    PN::ScrubFilter plain;
    for (int i = 0; i < Scrubber::kPrimingSteps; ++i)
        plain.Step(0);
    for (int i = 0; i < updates; ++i)
        plain.Step(500000);
    EXPECT_GT(scrubber.CurrentFiltered(), plain.Output() + 1000)
        << "extra steps move the head further than 5 Hz smoothing alone";
    EXPECT_LE(scrubber.CurrentFiltered(), 500000 * 1.01) << "without running far past the target";
}

TEST(Scrubbing, RepeatGrainAndItsFadesAt48kHz)
{
    // 35 ms: 48000 * 0.035 = 1680.
    EXPECT_EQ(Scrubber::RepeatLength(kScrubRate), 1680);
    const struct Case {
        int frame;
        double gain;
    } cases[] = {{0, 0}, {1, 0.1}, {5, 0.5}, {10, 1}, {840, 1}, {1669, 1}, {1678, 0.1}, {1679, 0}, {1680, 0},
                 {1681, 0.1}};

    ModeScope mode("repeat");
    // A constant sound of 1 makes each output sample equal to the gain.
    ConstantSound sound(kScrubRate, 2, 100000, 1.0f);
    Scrubber scrubber;
    scrubber.SetScrambling(Scrambling(PN::Range{0, 100000}));
    scrubber.Update(true, 10000, 0);
    const std::vector<float> out = Render(scrubber, sound, 1700);
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Scrubber::RepeatGain(c.frame % 1680, 1680), c.gain) << "frame " << c.frame;
        EXPECT_NEAR(out[size_t(c.frame) * 2], c.gain, 1e-6) << "channel 0, frame " << c.frame;
        EXPECT_NEAR(out[size_t(c.frame) * 2 + 1], c.gain, 1e-6) << "channel 1, frame " << c.frame;
    }

    // The grain is the sound at the pointer, and the next one starts where the
    // pointer is by then.
    RampSound ramp(kScrubRate, 1, 100000);
    Scrubber moving;
    moving.SetScrambling(Scrambling(PN::Range{0, 100000}));
    moving.Update(true, 10000, 0);
    std::vector<float> first = Render(moving, ramp, 100);
    // Frame 20 is past the fade-in, so the ramp is at full gain and its value can be read back as
    // a frame number.
    EXPECT_EQ(RampSound::FrameOf(first[20]), 10020);
    moving.Update(true, 50000, 0);
    EXPECT_EQ(moving.PlayingPosition(), 10000) << "repeat reports the pointer the render last saw";
    std::vector<float> rest = Render(moving, ramp, 1700);
    // 100 frames of the first grain are already played, so the second begins at index 1580 of this
    // slice; 20 frames on, its fade-in is over.
    EXPECT_EQ(RampSound::FrameOf(rest[1580 + 20]), 50020) << "second grain";
}

TEST(Scrubbing, VelocitySetsSpeedAndDirection)
{
    ModeScope mode("velocity");
    RampSound sound(kScrubRate, 1, 48000);
    const struct Case {
        const char* what;
        int velocity;
        // The step is the velocity divided by 200.
        double step; // frames per output frame
    } cases[] = {
        {"200 px right: forwards at normal speed", 200, 1.0},
        {"100 px left: backwards at half speed", -100, -0.5},
        {"back at the press point: held still", 0, 0.0},
    };
    for (const auto& c : cases) {
        Scrubber scrubber;
        scrubber.SetScrambling(Scrambling(PN::Range{0, 48000}));
        scrubber.Update(true, 20000, 0);
        for (float s : Render(scrubber, sound, 64))
            ASSERT_EQ(s, 0.0f) << c.what << ": silent until the pointer moves";
        scrubber.Update(true, 20000, 1); // moved once, so the scrub has started
        Render(scrubber, sound, 1);
        // Read back rather than taken as 20000, because the frame just rendered at velocity 1 may
        // have moved the head slightly.
        const double start = scrubber.Position();
        scrubber.Update(true, 20000, c.velocity);
        const std::vector<float> out = Render(scrubber, sound, 64);
        for (int k = 0; k < 64; k += 7)
            EXPECT_NEAR(RampPosition(out[size_t(k)]), start + c.step * (k + 1), 0.05) << c.what << ", frame " << k;
        EXPECT_NEAR(scrubber.Position(), start + c.step * 64, 1e-9) << c.what;
    }
}

TEST(Scrubbing, VelocityWrapsOnlyWhenLooping)
{
    ModeScope mode("velocity");
    ConstantSound sound(kScrubRate, 1, 1000, 0.5f);
    for (const bool loops : {true, false}) {
        Scrubber scrubber;
        scrubber.SetLoops(loops);
        scrubber.SetScrambling(Scrambling(PN::Range{0, 1000}));
        scrubber.Update(true, 990, 400); // 2 frames per output frame
        Render(scrubber, sound, 10);
        // 990 + 10 * 2 = 1010, which wraps to 10 when looping and otherwise stops at the end,
        // 1000.
        EXPECT_DOUBLE_EQ(scrubber.Position(), loops ? 10.0 : 1000.0) << "forwards, loops " << loops;
        scrubber.Update(true, 990, -400);
        // Looping, 10 - 15 * 2 = -20 wraps to 980. Without loops, 1000 - 490 * 2 = 20 stays inside
        // the range and shows that a head stopped at the end can still go back.
        Render(scrubber, sound, loops ? 15 : 490);
        EXPECT_DOUBLE_EQ(scrubber.Position(), loops ? 980.0 : 20.0) << "backwards, loops " << loops;
    }
}

TEST(Scrubbing, GapsHoldTheHeadAtTheNextRange)
{
    ModeScope mode("tape");
    ConstantSound sound(kScrubRate, 1, 10000, 0.5f);
    const struct Case {
        PN::SampleTime pointer;
        double position;
    } cases[] = {{50, 0}, {150, 50}, {250, 100}, {450, 200}, {700, 200}};
    for (const auto& c : cases) {
        Scrubber scrubber;
        scrubber.SetScrambling(Scrambling(PN::Ensemble::FromRanges({{100, 200}, {300, 400}})));
        scrubber.Update(true, c.pointer, 0);
        Render(scrubber, sound, 1);
        EXPECT_NEAR(scrubber.Position(), c.position, 1e-3) << "pointer at " << c.pointer;
    }
}

// Past the timeline's end the window holds silence rather than what an
// earlier fill left in it.
TEST(Scrubbing, NothingStaleIsPlayedPastTheEnd)
{
    ModeScope mode("repeat");
    ConstantSound sound(kScrubRate, 1, 1000, 1.0f);
    Scrubber scrubber;
    scrubber.SetScrambling(Scrambling(PN::Range{0, 1000}));
    scrubber.Update(true, 0, 0);
    Render(scrubber, sound, 64); // the window now holds frames 0..511
    // Ends the scrub, so that the next update starts a new grain at 995. A mere move of the
    // pointer would take effect only after the current grain's 1680 frames.
    scrubber.Update(false, 0, 0);
    scrubber.Update(true, 995, 0);
    const std::vector<float> out = Render(scrubber, sound, 100);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(out[size_t(k)], Scrubber::RepeatGain(k, 1680), 1e-6) << "frame " << k;
    // Frames 995 to 999 were the last five. A stale 1.0 in the window would show here as the
    // fade-in's gain, 0.5 at k = 5.
    for (int k = 5; k < 100; ++k)
        ASSERT_EQ(out[size_t(k)], 0.0f) << "frame " << k << " lies past the end";
}

TEST(Scrubbing, RatesBelow400HzStillStepTheFilter)
{
    ModeScope mode("tape");
    const struct Case {
        double rate;
        int framesPerUpdate;
        int repeatLength;
    } cases[] = {{300, 1, 10}, {20, 1, 1}, {8000, 20, 280}, {48000, 120, 1680}};
    for (const auto& c : cases) {
        EXPECT_EQ(Scrubber::FramesPerUpdate(c.rate), c.framesPerUpdate) << c.rate << " Hz";
        EXPECT_EQ(Scrubber::RepeatLength(c.rate), c.repeatLength) << c.rate << " Hz";
        ConstantSound sound(c.rate, 1, 10000, 0.5f);
        Scrubber scrubber;
        scrubber.SetScrambling(Scrambling(PN::Range{0, 10000}));
        scrubber.Update(true, 100, 0);
        scrubber.Update(true, 5000, 0);
        for (float s : Render(scrubber, sound, 600))
            ASSERT_TRUE(std::isfinite(s)) << c.rate << " Hz";
        EXPECT_GT(scrubber.CurrentFiltered(), 100.0) << c.rate << " Hz: the head moves towards the pointer";
    }
    // Grains of 1 and 10 frames have no room for two ten-frame fades, so only finite output is
    // asked for. The mode is set directly; the scope above still restores it at the end.
    for (const double rate : {20.0, 300.0}) {
        PN::SetScrubbingMode(PN::GuileSymbol("repeat"));
        ConstantSound sound(rate, 1, 1000, 1.0f);
        Scrubber scrubber;
        scrubber.SetScrambling(Scrambling(PN::Range{0, 1000}));
        scrubber.Update(true, 10, 0);
        for (float s : Render(scrubber, sound, 50))
            ASSERT_TRUE(std::isfinite(s)) << rate << " Hz, repeat";
    }
}

TEST(Scrubbing, InterpolationWindowIsAWindowedSinc)
{
    const PN::FilteringWindow& win = PN::ScrubWindow();
    // 31 frames at 16 entries each, with the centre at 15.
    ASSERT_EQ(win.Table().size(), 496u);
    EXPECT_DOUBLE_EQ(win(15.0), 1.0) << "centre";
    for (int d = 1; d < 31; ++d)
        if (d != 15) {
            // With zeros at whole distances from the centre, a head exactly on a frame gets that
            // frame's sample with nothing from its neighbours.
            EXPECT_NEAR(win(double(d)), 0.0, 1e-12) << "the sinc's zero at " << d;
        }
    EXPECT_DOUBLE_EQ(win(0.5), win.Table()[8]);
    // 0.53125 * 16 = 8.5, midway between entries 8 and 9.
    EXPECT_DOUBLE_EQ(win(0.53125), (win.Table()[8] + win.Table()[9]) / 2) << "linear between entries";
    EXPECT_EQ(win.At(-1, 0.5), 0.0);
    EXPECT_EQ(win.At(495, 0.0), 0.0);
    // A bare sinc is 2 / pi, about 0.637, at this distance, and the window lowers it a little.
    EXPECT_GT(win(14.5), 0.6) << "half a frame off centre";
}
