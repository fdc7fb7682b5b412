// Gap fill by linear prediction and spectral repair: Burg's method against a
// known autoregressive process, repaired dropouts of a sine measured against
// the clean sine, the fallbacks at the edges, reading the repaired ranges back
// to back, and the node saved, restored and rendered.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/GapFill.h"
#include "Effects/RepairEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cmath>
#include <numbers>
#include <random>

using namespace PN;
using namespace PN::Testing;

namespace {

// The tests work from the inside out: first the prediction functions on bare arrays, then
// RepairData over signals in memory, last RepairEffect as a node that is saved and restored.
// RepairSine makes the clean signal, Repair marks one range of it in an MCEnsemble and reads the
// result, and ResidualDb compares that with the clean samples. RepairData numbers only the frames
// inside the area, with the ranges of a channel joined end to end. Its frame 0 is therefore the
// first repaired frame, not the first frame of the signal, and comparisons have to add the start
// of the range themselves.
constexpr double kRepairRate = 44100.0;

// Each sample is computed from its own index in double precision, so no phase error builds up
// along the signal and sample i can be compared directly with a repaired frame at i.
std::vector<float> RepairSine(PN::SampleTime frames, double hz, double rate = kRepairRate, float amplitude = 0.5f)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (PN::SampleTime i = 0; i < frames; ++i)
        s[size_t(i)] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

// Sample data over memory that counts the reads that reach it.
class CountingData : public MemoryData {
public:
    using MemoryData::MemoryData;
    // Counts calls, not frames. The back-to-back test sets it to zero after its first reads, so
    // that only the sliced pass is measured.
    std::atomic<int> reads{0};

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        ++reads;
        return MemoryData::DoGetSamplesForChannel(channel, out, first, count);
    }
};

// The repaired samples of one range of a one-channel signal.
std::vector<float> Repair(const std::vector<float>& signal, Range range, double rate = kRepairRate)
{
    auto data = std::make_shared<MemoryData>(rate, std::vector<std::vector<float>>{signal});
    MCEnsemble area(1);
    area.Channel(0).Add(range);
    RepairData repair(data, area);
    std::vector<float> out(size_t(range.Length()));
    // The read starts at 0 because RepairData counts from the start of the area. The check does
    // not stop the test: after a short read the rest of out stays zero and is still returned.
    EXPECT_EQ(repair.GetSamplesForChannel(0, out.data(), 0, range.Length()), range.Length());
    return out;
}

// Error energy relative to the energy of the clean signal, with got[0] lined up with clean[begin].
// At -40 dB the error energy is 1/10000 of the signal's, about 1 % in amplitude. A perfect match
// gives minus infinity, which still passes a "less than" check; a silent reference would divide by
// zero.
double ResidualDb(const std::vector<float>& got, const std::vector<float>& clean, PN::SampleTime begin)
{
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double c = clean[size_t(begin) + i];
        err += (got[i] - c) * (got[i] - c);
        ref += c * c;
    }
    return 10.0 * std::log10(err / ref);
}

} // namespace

TEST(GapFill, BurgRecoversAnAR2Process)
{
    // x(t) = 1.6 x(t-1) - 0.8 x(t-2) + e(t): in the model's sign convention a = [-1.6, 0.8].
    std::mt19937 random(7);
    // The recursion has its poles at 0.8 ± 0.4i, magnitude 0.894, so it is stable and the noise
    // keeps it going without growth. With 20000 samples the standard error of a coefficient is
    // about sqrt((1 - 0.64) / 20000) = 0.004, which is why the tolerance below cannot be much
    // tighter than 0.01.
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<float> x(20000);
    double x1 = 0.0, x2 = 0.0;
    for (float& v : x) {
        const double next = 1.6 * x1 - 0.8 * x2 + noise(random);
        v = float(next);
        x2 = x1;
        x1 = next;
    }
    std::vector<double> a;
    BurgCoefficients(x.data(), PN::SampleTime(x.size()), 2, a);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR(a[0], -1.6, 0.01);
    EXPECT_NEAR(a[1], 0.8, 0.01);
}

TEST(GapFill, DegenerateContextsPredictSilence)
{
    // The same vector goes into both calls, so the second check also requires the twenty old
    // entries to be replaced by exactly ten.
    std::vector<double> a;
    const std::vector<float> silent(300, 0.0f);
    BurgCoefficients(silent.data(), 300, 20, a);
    EXPECT_EQ(a, std::vector<double>(20, 0.0)) << "silent context";
    const std::vector<float> shortContext = RepairSine(10, 1000.0);
    BurgCoefficients(shortContext.data(), 10, 10, a);
    EXPECT_EQ(a, std::vector<double>(10, 0.0)) << "order as large as the context";

    // Filled with ones beforehand, so zeros afterwards prove that PredictGap wrote every frame.
    std::vector<float> fill(50, 1.0f);
    PredictGap(silent.data(), 300, silent.data(), 300, fill.data(), 50, 8000.0);
    EXPECT_EQ(fill, std::vector<float>(50, 0.0f));
    // The four values agree with rate / 400 cut to a whole number and held between 8 and 128:
    // 110.25 gives 110, 8000 gives 20, 2.5 is raised to 8 and 480 is lowered to 128.
    EXPECT_EQ(PredictionOrder(44100.0), 110);
    EXPECT_EQ(PredictionOrder(8000.0), 20);
    EXPECT_EQ(PredictionOrder(1000.0), 8);
    EXPECT_EQ(PredictionOrder(192000.0), 128);
}

TEST(SpectralRepair, DropoutsInASineAreRestored)
{
    const std::vector<float> clean = RepairSine(PN::SampleTime(kRepairRate), 440.0);
    struct Case {
        const char* name;
        PN::SampleTime length;
    } cases[] = {
        {"1 sample", 1},
        {"9 samples (prediction unchecked)", 9},
        {"5 ms (prediction)", PN::SampleTime(0.005 * kRepairRate)},
        {"30 ms (spectral)", PN::SampleTime(0.030 * kRepairRate)},
        {"100 ms (spectral)", PN::SampleTime(0.100 * kRepairRate)},
    };
    for (const Case& c : cases) {
        // The damage alternates between +0.9 and -0.9, well above the sine's peak of 0.5. Left in
        // place over a long gap it would score about +9 dB, far from the limit of -40.
        const PN::SampleTime begin = 20000;
        std::vector<float> damaged = clean;
        for (PN::SampleTime i = begin; i < begin + c.length; ++i)
            damaged[size_t(i)] = 0.9f * ((i & 1) ? 1.0f : -1.0f);
        const std::vector<float> repaired = Repair(damaged, {begin, begin + c.length});
        EXPECT_LT(ResidualDb(repaired, clean, begin), -40.0) << c.name;
    }
}

TEST(SpectralRepair, TooLittleContextGivesAStraightLine)
{
    std::vector<float> signal(1000, 0.25f);
    // Only the last case uses these two values. Its slice starts at frame 400, so its frame 100 is
    // frame 500 here, between 0.1 and 0.3, and the line passes through their mean, 0.2, instead of
    // keeping the old 0.25.
    signal[499] = 0.1f;
    signal[501] = 0.3f;
    struct Case {
        const char* name;
        std::vector<float> signal;
        Range range;
        float first, last;
    } cases[] = {
        {"range at the start: from 0", signal, {0, 50}, 0.0f, 0.25f},
        {"range at the end: towards 0", signal, {950, 1000}, 0.25f, 0.0f},
        {"one sample between two neighbours", std::vector<float>(signal.begin() + 400, signal.begin() + 600),
         {100, 101}, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = Repair(c.signal, c.range);
        EXPECT_FLOAT_EQ(out.front(), c.first) << c.name;
        EXPECT_FLOAT_EQ(out.back(), c.last) << c.name;
        // The end frames equal the neighbours themselves, so 50 frames have 49 steps of 0.25 / 49.
        // With a single frame the loop does not run, and the division by size - 1 = 0 is never
        // reached.
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_NEAR(out[i] - out[i - 1], (c.last - c.first) / float(out.size() - 1), 1e-6) << c.name;
    }
}

TEST(SpectralRepair, ReconstructionEndsOnTheNeighbours)
{
    std::vector<float> signal = RepairSine(20000, 300.0);
    // The end is exclusive, so signal[gap.end] is the first frame after the gap. The gap holds the
    // plain sine, yet copying it through would fail, because adjacent samples differ at both ends.
    const Range gap{8000, 8000 + PN::SampleTime(0.04 * kRepairRate)};
    const std::vector<float> out = Repair(signal, gap);
    EXPECT_FLOAT_EQ(out.front(), signal[size_t(gap.begin - 1)]);
    EXPECT_FLOAT_EQ(out.back(), signal[size_t(gap.end)]);
}

TEST(SpectralRepair, RangesReadBackToBackAndEachRepairsOnce)
{
    const std::vector<float> clean = RepairSine(40000, 440.0);
    auto source = std::make_shared<CountingData>(kRepairRate, std::vector<std::vector<float>>{clean, clean});
    MCEnsemble area(2);
    area.Channel(0).Add({10000, 14000});
    area.Channel(0).Add({20000, 24000});
    area.Channel(1).Add({5000, 5100});
    RepairData repair(source, area);
    EXPECT_EQ(repair.FrameCount(0), 8000);
    EXPECT_EQ(repair.FrameCount(1), 100);

    // A read spanning both ranges, then the whole channel in small slices.
    std::vector<float> whole(8000);
    ASSERT_EQ(repair.GetSamplesForChannel(0, whole.data(), 0, 8000), 8000);
    std::vector<float> span(200);
    // Frames 0 to 3999 belong to the first range and 4000 to 7999 to the second, so this read
    // takes the last 100 of one and the first 100 of the other.
    ASSERT_EQ(repair.GetSamplesForChannel(0, span.data(), 3900, 200), 200);
    EXPECT_TRUE(std::equal(span.begin(), span.end(), whole.begin() + 3900));

    source->reads = 0;
    std::vector<float> sliced(8000);
    for (PN::SampleTime at = 0; at < 8000; at += 64)
        repair.GetSamplesForChannel(0, sliced.data() + at, at, std::min<PN::SampleTime>(64, 8000 - at));
    EXPECT_EQ(sliced, whole);
    // Two context reads per range, not per slice.
    EXPECT_LE(source->reads.load(), 4);
}

TEST(SpectralRepair, NodeSavedRestoredAndRenderedAlike)
{
    // Has to come before DeserializeEffect, which restores a node by its saved identifier.
    RegisterBuiltInEffects();
    auto source = boost::make_shared<SourceNode>(2, kRepairRate, 30000);
    MCEnsemble area(2);
    area.Channel(0).Add({1000, 1500});
    area.Channel(1).Add({20000, 21000});
    auto node = boost::make_shared<RepairEffect>(source, area);

    Serial::Value saved;
    node->Serialize(saved);
    std::string id;
    Serial::MyConstValue(saved).Member("id").Get(id);
    EXPECT_EQ(id, "repair");
    // The dependency is handed over separately, as it is not restored from the saved value.
    SoundEffectPtr restored = DeserializeEffect(saved, {source});
    ASSERT_TRUE(restored);
    EXPECT_EQ(dynamic_cast<CachedSoundEffect&>(*restored).Area(), area);

    auto a = node->MakeSoundData(false);
    auto b = restored->MakeSoundData(false);
    std::vector<float> x(30000 * 2), y(30000 * 2);
    ASSERT_EQ(a->GetSamples(x.data(), 0, 30000), 30000);
    ASSERT_EQ(b->GetSamples(y.data(), 0, 30000), 30000);
    // Exact equality, so the repair has to be deterministic: two nodes with the same area and
    // source must compute identical floats.
    EXPECT_EQ(x, y);
    // Outside the area the dependency plays unchanged.
    EXPECT_FLOAT_EQ(x[2 * 500], Ramp(0, 500));
    EXPECT_FLOAT_EQ(x[2 * 25000 + 1], Ramp(1, 25000));
}
