// The pitch-and-speed node: settings from the scripts' arguments, its length
// and area, rendering in the background to exactly the stretched length,
// position mapping at the ends, repeated and jumping reads, and the saved
// forms, the older one included.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "EffectStack/EffectStack.h"
#include "Effects/PitchSpeedEffect.h"
#include "Effects/TimeStretchEngines.h"
#include "EffectStack/support/CachedTesting.h"
#include "Support/TestMainLoop.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <cmath>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Builds pitch-and-speed nodes over generated tones at this rate and follows them from script
// arguments through length, position mapping and rendering to saving. The time factor links most
// of the checks: it is the inverse of the speed, and it sets both the output length and where a
// source frame lands. Tests that process a node open the loop scopes first, while live reads need
// none.
constexpr double kPitchSpeedRate = 44100.0;

// Declared at the top of a test that builds or restores nodes, so the effect types are registered
// by then. Several tests do this, so registration must bear being repeated within one process.
struct Registered {
    Registered()
    {
        RegisterBuiltInEffects();
    }
};

Serial::Value Saved(const SoundEffect& node)
{
    Serial::Value value;
    node.Serialize(value);
    return value;
}

Serial::Value FromJson(const std::string& text)
{
    Serial::Value value;
    Serial::Parse(text, value);
    return value;
}

// `out` starts as T{}, so a number that Get leaves untouched reads as zero. Compare against values
// that differ from the default, or a missing key could go unnoticed.
template <typename T>
T Key(const Serial::Value& value, const char* key)
{
    T out{};
    Serial::MyConstValue(value).Member(key).Get(out);
    return out;
}

} // namespace

TEST(PitchSpeedEffect, SettingsFromTheScripts)
{
    // Time is 1 / speed held within [0.1, 10]: speed 0.05 would give 20 and becomes 10, speed 20
    // would give 0.05 and becomes 0.1. Cents turn into the ratio 2^(cents / 1200), so 1200 gives 2
    // and -1200 gives 0.5.
    struct Case {
        double speed, pitchCents, formantCents;
        double time, pitch, formant;
    } cases[] = {
        {0.05, 0, 0, 10.0, 1.0, 1.0}, {20, 0, 0, 0.1, 1.0, 1.0}, {2, 1200, 0, 0.5, 2.0, 1.0},
        {1, -1200, 1200, 1.0, 0.5, 2.0},
    };
    for (const Case& c : cases) {
        const PitchSpeedParams p = PitchSpeedParamsFromScripts(c.speed, c.pitchCents, c.formantCents, 5, 2);
        EXPECT_DOUBLE_EQ(p.time, c.time) << c.speed;
        EXPECT_DOUBLE_EQ(p.pitch, c.pitch) << c.pitchCents;
        EXPECT_DOUBLE_EQ(p.formant, c.formant) << c.formantCents;
        EXPECT_EQ(p.lambda, 5);
        EXPECT_EQ(p.quality, 2);
        EXPECT_FALSE(p.doPitchCorrection);
    }
}

TEST(PitchSpeedEffect, AreaAndPositionsFollowTheTimeFactor)
{
    Registered registered;
    // The odd frame count makes the rounding visible: half of 10001 is 5000.5, which must be cut
    // to 5000.
    auto source = boost::make_shared<ToneNode>(2, kPitchSpeedRate, 10001);
    struct Case {
        double time;
        PN::SampleTime frames; // trunc(F × time), empty below 1
    } cases[] = {{0.5, 5000}, {2.0, 20002}, {1.0, 10001}, {1e-5, 0}};
    for (const Case& c : cases) {
        PitchSpeedParams p;
        p.time = c.time;
        PitchSpeedEffect node(0, source, p);
        for (int ch = 0; ch < 2; ++ch) {
            const Ensemble& area = node.Area().Channel(ch);
            // An empty area is counted as length 0 without asking for its end.
            EXPECT_EQ(area.Empty() ? 0 : area.End(), c.frames) << c.time;
        }
        if (c.frames == 0 || c.time == 1.0)
            continue; // at time 1 positions map unchanged
        PN::SampleTime end = 10001 + 50;
        node.TransformPosition(end, 0, 0, true);
        EXPECT_EQ(end, c.frames - 1) << "past the end clamps to the last frame, time " << c.time;
        // The way back must stay inside the source as well. At time 2 the last frame, 20001, maps
        // to 10000.5, which may not go beyond 10000, the source's last frame.
        PN::SampleTime back = c.frames - 1;
        node.TransformPosition(back, 1, 0, false);
        EXPECT_LE(back, 10000) << c.time;
        MCEnsemble sel(2);
        sel.Channel(0).Add({100, 200});
        // The start of a selection scales with time: 100 becomes 50 at 0.5 and 200 at 2.
        const MCEnsemble mapped = node.TransformEnsemble(sel, 0, true, false);
        EXPECT_EQ(mapped.Channel(0).Ranges().front().begin, PN::SampleTime(100 * c.time)) << c.time;
    }
}

TEST(PitchSpeedEffect, RendersToExactlyTheStretchedLength)
{
    Registered registered;
    // Both loops must exist before processing starts and stay until it has ended.
    TestMainLoopScope loop;
    TestFinishLoopScope finishLoop;
    auto source = boost::make_shared<ToneNode>(2, kPitchSpeedRate, 44101, true);
    // Speed 2 is a time factor of 0.5, and 44101 × 0.5 = 22050.5 is cut to 22050 frames.
    auto node = boost::make_shared<PitchSpeedEffect>(0, source, PitchSpeedParamsFromScripts(2.0, 0, 0, 3, 1));
    // Filled beforehand, so the empty string checked below shows that a successful run clears the
    // message.
    std::string error = "not cleared";
    FinishProcessingEffect(node, true, &error);
    EXPECT_EQ(error, "");
    auto data = node->MakeSoundData(false);
    EXPECT_EQ(data->FrameCount(0), 22050);
    EXPECT_EQ(data->FrameCount(1), 22050);
    const auto rendered = ReadAll(*data);
    // Not silence: the stretched tone is there.
    float peak = 0.0f;
    for (float v : rendered)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
}

TEST(PitchSpeedEffect, RepeatedReadsAgreeAndJumpsRestart)
{
    Registered registered;
    auto source = boost::make_shared<ToneNode>(1, kPitchSpeedRate, 44100);
    PitchSpeedParams p;
    // Stretches 44100 frames to 66150, so the reads below, which end at 34096 at the latest, lie
    // inside the sound and must return their full count.
    p.time = 1.5;
    auto node = boost::make_shared<PitchSpeedEffect>(0, source, p);
    auto data = node->MakeSoundData(true); // unprocessed: computed live
    std::vector<float> a(4096), b(4096), c(4096);
    ASSERT_EQ(data->GetSamples(a.data(), 10000, 4096), 4096);
    // The same range again means going back to 10000 after the first read has moved on, and the
    // result must still match sample for sample.
    ASSERT_EQ(data->GetSamples(b.data(), 10000, 4096), 4096);
    EXPECT_EQ(a, b);
    // Changes the node after its data was made, and the existing data object has to cope. Speed 1
    // / 1.5 keeps the time factor at 1.5, so the length holds while the pitch rises by 300 cents.
    node->SetParams(PitchSpeedParamsFromScripts(1.0 / 1.5, 300, 0, 3, 1));
    // 14096 is 10000 + 4096, exactly where the last read stopped, so this one counts as
    // continuing. The next starts at 30000 instead of 18192 and is a jump.
    ASSERT_EQ(data->GetSamples(c.data(), 14096, 4096), 4096) << "a continuing read follows changed settings";
    ASSERT_EQ(data->GetSamples(c.data(), 30000, 4096), 4096) << "a jump restarts the engine";
}

TEST(PitchSpeedEffect, SavedFormsRestore)
{
    Registered registered;
    auto source = boost::make_shared<ToneNode>(2, kPitchSpeedRate, 1000);
    PitchSpeedParams p;
    p.time = 0.5;
    p.pitch = 1.25;
    p.quality = 2;
    p.tuning = 432.0;
    auto node = boost::make_shared<PitchSpeedEffect>(0, source, p);
    const Serial::Value saved = Saved(*node);
    EXPECT_EQ(Key<std::string>(saved, "id"), "pitch-speed-effect");
    EXPECT_EQ(Key<std::string>(saved, "ps-engine"), "dirac");
    // The saved rate is the inverse of the time factor, 1 / 0.5.
    EXPECT_EQ(Key<double>(saved, "unit-rate"), 2.0);

    SoundEffectPtr restored = DeserializeEffect(saved, {source});
    ASSERT_TRUE(restored);
    auto& again = dynamic_cast<PitchSpeedEffect&>(*restored);
    // The settings must survive saving and restoring unchanged, the tuning of 432 included.
    EXPECT_TRUE(again.Params() == p);
    EXPECT_EQ(again.EngineIndex(), 0);
    EXPECT_EQ(again.Area(), node->Area());

    // An unknown engine name falls back to a registered engine, 1 first.
    Serial::Value other = saved;
    Serial::MyValue(other).Member("ps-engine").Set("elsewhere");
    restored = DeserializeEffect(other, {source});
    ASSERT_TRUE(restored);
    EXPECT_EQ(dynamic_cast<PitchSpeedEffect&>(*restored).EngineIndex(), 1);

    // The older form: engine 0 and the default tuning, saved again in the newer form.
    Serial::Value legacy = saved;
    // Strips the newer form's own keys and keeps the rest of the saved node, onto which the older
    // keys are laid below, replacing the id as well.
    for (const char* key : {"ps-time", "ps-pitch", "ps-quality", "ps-formant", "ps-lambda", "ps-do-pitch-correction",
                            "ps-tuning", "ps-slur-speed", "ps-engine"})
        legacy.GetObject().erase(key);
    const Serial::Value extra = FromJson(R"({"id":"dirac-effect","dirac-do-pitch-correction":false,"dirac-time":0.5,
        "dirac-pitch":1.5,"dirac-formant":1.0,"dirac-lambda":4,"dirac-quality":3})");
    for (const auto& [key, member] : extra.GetObject())
        legacy.GetObject()[key] = member;
    restored = DeserializeEffect(legacy, {source});
    ASSERT_TRUE(restored);
    auto& old = dynamic_cast<PitchSpeedEffect&>(*restored);
    EXPECT_EQ(old.EngineIndex(), 0);
    // The older form has no key for tuning or slur speed, so these two must come from defaults,
    // not from the 432 saved above.
    EXPECT_EQ(old.Params().tuning, 440.0);
    EXPECT_EQ(old.Params().slurSpeed, 0.0);
    EXPECT_EQ(old.Params().pitch, 1.5);
    EXPECT_EQ(old.Params().lambda, 4);
    // Saving a node restored from the older form writes the newer id and engine name, so the older
    // form is read but not written back.
    const Serial::Value resaved = Saved(old);
    EXPECT_EQ(Key<std::string>(resaved, "id"), "pitch-speed-effect");
    EXPECT_EQ(Key<std::string>(resaved, "ps-engine"), "dirac");

    // The id still names the newer form, and there a missing key gets no default: restoring yields
    // no node at all.
    Serial::Value broken = saved;
    broken.GetObject().erase("ps-time");
    EXPECT_FALSE(DeserializeEffect(broken, {source})) << "a missing key refuses the node";
}
