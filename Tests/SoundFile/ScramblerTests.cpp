/*
 * Checks that a SoundScrambler plays source ranges back to back in list order, with a list for
 * each channel, and that such lists survive the trip to Scheme pairs and back. Expected samples
 * are computed through SourcePosition from the same Scrambling that drives the read, so the
 * reading test depends on that mapping being right. One source serves the whole reading test, and
 * its counters show how a request was split.
 */
#include "SoundFile/Scrambler.h"
#include "SoundFile/ScramblingSCM.h"

#include "SoundFile/support/SampleTestSupport.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>

using namespace PN;
using PN::SampleTest::MemoryData;

namespace {

Scrambling List(std::initializer_list<Range> ranges)
{
    Scrambling s;
    for (const auto& r : ranges)
        s.Add(r);
    return s;
}

// What a scrambled read must give: channel c's source frames in list order
// (the ramp's sample (f, c) is f + 1000 c).
std::vector<float> Expected(const MCScrambling& s, PN::SampleTime first, PN::SampleTime count, PN::SampleTime sourceFrames)
{
    std::vector<float> out;
    for (PN::SampleTime f = first; f < first + count; ++f)
        for (int c = 0; c < s.ChannelCount(); ++c) {
            // Past the end of a list SourcePosition still gives a source frame, so the length is
            // tested separately. Channels may differ: with lists of 50 and 60 frames, channel 0 is
            // 0 at frames 50 to 59 while channel 1 still has samples.
            const PN::SampleTime source = s[c].SourcePosition(f);
            out.push_back(f < s[c].Length() && source < sourceFrames ? static_cast<float>(source + 1000 * c) : 0.0f);
        }
    return out;
}

} // namespace

TEST(SoundScrambler, ReadsRangesBackToBack)
{
    const auto source = MemoryData::Ramp(2, 1000);
    struct Case {
        const char* name;
        MCScrambling scramblings;
        PN::SampleTime first, count;
        int expectedFrames;
    } cases[] = {
        {"across two ranges", MCScrambling(2, List({{100, 200}, {300, 400}})), 50, 150, 150},
        {"starting in the second range", MCScrambling(2, List({{100, 200}, {300, 400}})), 120, 50, 50},
        {"ranges out of order", MCScrambling(2, List({{700, 720}, {10, 30}, {700, 705}})), 0, 45, 45},
        {"different per channel", MCScrambling{List({{0, 50}}), List({{500, 520}, {600, 640}})}, 10, 50, 50},
        {"a range beyond the source stops short", MCScrambling(2, List({{900, 1100}})), 50, 100, 50},
    };
    // In the last case frame 50 maps to source frame 950, and only 50 of the 100 requested frames
    // exist in the source, so the read returns 50.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scrambler = std::make_shared<SoundScrambler>(source, c.scramblings);
        EXPECT_EQ(scrambler->FrameCounts(), MCScramblingLengths(c.scramblings));
        std::vector<float> out(static_cast<size_t>(2 * c.count), -1.0f);
        const int got = scrambler->GetSamples(out.data(), c.first, c.count);
        EXPECT_EQ(got, c.expectedFrames);
        // Trimmed to the frames reported, since the comparison covers only those; a sample left at
        // -1 among them fails it.
        out.resize(static_cast<size_t>(2 * got));
        EXPECT_EQ(out, Expected(c.scramblings, c.first, got, 1000));
    }

    // Equal scramblings read interleaved straight from the source, one read per range touched.
    source->interleavedOverride = true;
    // The cases above read from this source too, so its counters start again at 0.
    source->interleavedReads = source->channelReads = 0;
    SoundScrambler same(source, List({{100, 200}, {300, 400}}));
    std::vector<float> out(2 * 150);
    EXPECT_EQ(same.GetSamples(out.data(), 50, 150), 150);
    // Frames 50 to 199 take 50 frames from source 150 and 100 from source 300, one read for each
    // range. The second range therefore begins at output frame 50.
    EXPECT_EQ(source->interleavedReads, 2);
    EXPECT_EQ(source->channelReads, 0);
    EXPECT_EQ(out[0], 150.0f);
    EXPECT_EQ(out[2 * 50], 300.0f);
    EXPECT_EQ(out[2 * 50 + 1], 1300.0f);

    SoundScrambler empty(source, Scrambling());
    EXPECT_EQ(empty.MaxFrameCount(), 0);
    EXPECT_EQ(empty.GetSamples(out.data(), 0, 10), 0);
}

TEST(SoundScrambler, SchemeFormIsAListOfPairs)
{
    struct Case {
        const char* text;
        Scrambling expected;
        const char* writtenBack;
    } cases[] = {
        {"'((0 . 10) (20 . 30))", List({{0, 10}, {20, 30}}), "((0 . 10) (20 . 30))"},
        {"'((0 . 10) . 5)", List({{0, 10}}), "((0 . 10))"},
        {"'((300 . 400) (100 . 200) (5 . 5))", List({{300, 400}, {100, 200}}), "((300 . 400) (100 . 200))"},
        {"'()", Scrambling(), "()"},
    };
    for (const auto& c : cases) {
        Scrambling read;
        std::string written;
        // WithGuile returns true only if the body finished without a Scheme error, as the last
        // check shows. The tail 5 in ((0 . 10) . 5) is ignored and the empty pair (5 . 5) is
        // dropped, so the text written back can be shorter than the text read.
        ASSERT_TRUE(WithGuile([&] {
            read = FromSCM<Scrambling>(scm_eval_string(scm_from_utf8_string(c.text)), 1, "test");
            written = WriteText(ToSCM(read));
        })) << c.text;
        EXPECT_EQ(read, c.expected) << c.text;
        EXPECT_EQ(written, c.writtenBack) << c.text;
    }
    // A non-pair element is the interpreter's wrong-type error, not a crash.
    EXPECT_FALSE(WithGuile([&] { FromSCM<Scrambling>(scm_eval_string(scm_from_utf8_string("'(1 2)")), 1, "test"); }));
}
