// Zero crossings of an edit node (its samples once processed, its markers)
// and the bound on a growing recording's view.

#include "Effects/EffectZeroCrossings.h"
#include "Effects/RecordingViewSpan.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/Markers.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

// Mono: negative for frames 0-9, positive 10-19, negative 20-29 (crossings at 10 and 20), then quiet.
SoundEffectPtr Crossing()
{
    // The ten frames left at 0.001 lie below the 0.1 given to TrimableSamples further down, and
    // the expected tail of 10 rests on them.
    std::vector<float> s(40, 0.001f);
    // Integer division yields the block number: frame 13 gives 1, which is odd, so 0.5; frame 25
    // gives 2, which is even, so -0.5.
    for (int f = 0; f < 30; ++f)
        s[size_t(f)] = (f / 10) % 2 ? 0.5f : -0.5f;
    return boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{s});
}

TEST(EffectZeroCrossingsTest, SearchesTheNodesSamples)
{
    // A search that finds nothing returns the frame it started from, so a result of 3 below means
    // that no crossing was found.
    const SoundEffectPtr node = Crossing();
    EXPECT_EQ(NextZeroCrossing(3, ZeroCrossingKind::Rising, node, 0, 10240), 10);
    EXPECT_EQ(NextZeroCrossing(3, ZeroCrossingKind::Falling, node, 0, 10240), 20);
    EXPECT_EQ(PrevZeroCrossing(25, ZeroCrossingKind::Any, node, 0, 10240), 20);
    EXPECT_EQ(NextZeroCrossing(3, ZeroCrossingKind::Rising, node, 0, 5), 3); // beyond the limit
    EXPECT_EQ(NextZeroCrossing(3, ZeroCrossingKind::Rising, node, 1, 10240), 3); // no such channel

    // 13-17 lies inside the positive block, so the begin moves back to the crossing at 10 and the
    // end moves on to the one at 20.
    MCEnsemble sel(1);
    sel.Channel(0).Add(Range{13, 17});
    MCEnsemble widened(1);
    widened.Channel(0).Add(Range{10, 20});
    EXPECT_EQ(ExtendToZeroCrossings(sel, ZeroCrossingKind::Any, node), widened);
    EXPECT_EQ(ExtendToZeroCrossings(sel.Channel(0), ZeroCrossingKind::Any, node), widened.Channel(0));

    // A boundary on a marker stays; the other one still moves.
    node->AddMarkers({Marker(13, "keep")});
    // Frame 13 is no crossing, and without the marker the search would run on to 20.
    EXPECT_EQ(NextZeroCrossing(13, ZeroCrossingKind::Any, node, 0, 10240), 13);
    MCEnsemble kept(1);
    kept.Channel(0).Add(Range{13, 20});
    EXPECT_EQ(ExtendToZeroCrossings(sel, ZeroCrossingKind::Any, node), kept);

    // Starting at -1 shows that the call writes both results. The head is 0 because the first
    // frame is already at -0.5.
    PN::SampleTime head = -1, tail = -1;
    TrimableSamples(node, 0.1, 0, 0, &head, &tail);
    EXPECT_EQ(head, 0);
    EXPECT_EQ(tail, 10); // the quiet after the last crossing, at frame 30
}

TEST(EffectZeroCrossingsTest, AnUnprocessedNodeChangesNothing)
{
    auto node = boost::make_shared<SourceNode>(1, 48000, 100);
    MCEnsemble pending(1);
    pending.Channel(0).Add(Range{0, 100});
    // With all 100 frames pending the node counts as unprocessed, which the assertion confirms
    // before the searches are tried.
    node->SetProcessing(pending);
    ASSERT_FALSE(node->TreeProcessed());
    EXPECT_EQ(NextZeroCrossing(7, ZeroCrossingKind::Any, node, 0, 10240), 7);
    EXPECT_EQ(PrevZeroCrossing(7, ZeroCrossingKind::Any, node, 0, 10240), 7);
    MCEnsemble sel(1);
    sel.Channel(0).Add(Range{3, 5});
    EXPECT_EQ(ExtendToZeroCrossings(sel, ZeroCrossingKind::Any, node), sel);
    PN::SampleTime head = -1, tail = -1;
    TrimableSamples(node, 0.1, 0, 0, &head, &tail);
    EXPECT_EQ(head, 0);
    EXPECT_EQ(tail, 0);
    // An empty node pointer is accepted too and gives back the starting frame.
    EXPECT_EQ(NextZeroCrossing(7, ZeroCrossingKind::Any, SoundEffectPtr(), 0, 10240), 7);
}

// At the rate of 1000 passed below, a span of 10 is 10000 frames. The view may grow to the larger
// of the span and its present width, then moves along with the end: a view of 0-20000 with the end
// at 25000 stays 20000 wide and becomes 5000-25000. A negative span leaves only the present width.
TEST(RecordingViewSpanTest, BoundsTheViewOfAGrowingRecording)
{
    EXPECT_EQ(RecordingVisible(), 0.0); // off at start-up
    struct Case {
        const char* what;
        double span;
        Range visible;
        PN::SampleTime end;
        Range expected;
    } cases[] = {
        {"off: widens without limit", 0, {0, 1000}, 1000000, {0, 1000000}},
        {"below the span: widens", 10, {0, 1000}, 5000, {0, 5000}},
        {"reaching the span: keeps the span and follows", 10, {0, 9000}, 15000, {5000, 15000}},
        {"at the span: follows the end", 10, {5000, 15000}, 16000, {6000, 16000}},
        {"wider than the span: keeps its width", 10, {0, 20000}, 25000, {5000, 25000}},
        {"negative: follows at once", -1, {0, 3000}, 4000, {1000, 4000}},
        {"nothing new recorded", 10, {0, 3000}, 2000, {0, 3000}},
    };
    for (const Case& c : cases) {
        SetRecordingVisible(c.span);
        EXPECT_EQ(RecordingVisible(), c.span) << c.what; // stored as given
        const Range got = GrowRecordingView(c.visible, c.end, 1000);
        EXPECT_EQ(got.begin, c.expected.begin) << c.what;
        EXPECT_EQ(got.end, c.expected.end) << c.what;
    }
    // The span outlives this test, so it goes back to the start-up value that the first
    // expectation relies on.
    SetRecordingVisible(0);
}

} // namespace
