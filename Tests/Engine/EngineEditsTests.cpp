// Adding, undoing and redoing edits through the engine, installing each new
// current node into cursor, view and markers, and following background
// processing: progress, failures reported once, and the view of a document
// that grows while it is read.

#include "EffectStack/IDEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Engine/EffectsEngine.h"
#include "Engine/support/SchemeRecorder.h"
#include "FileFormats/RegisterFileFormats.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <mutex>

using namespace PN::Testing;
using Calls = std::vector<std::string>;

namespace {

// A processed node whose processing error a test sets.
class FailingNode : public SourceNode {
public:
    FailingNode() : SourceNode(2, 44100, 1000) {}
    std::string error;

protected:
    // The field is read again on every query, so a test changes the outcome of the next update
    // just by assigning to it.
    std::string DoProcessingError() const override { return error; }
};

class EngineEdits : public ::testing::Test {
protected:
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
};

} // namespace

// Adding b after the undo discards a from the redo history, so Redo finds nothing. The three
// installs are a, the undo back to the initial node, and b.
TEST_F(EngineEdits, UndoAndRedoDoNothingWithoutHistory)
{
    PN::EffectsEngine engine(1);
    int installs = 0;
    engine.SetEffectInstalledHook([&](const PN::SoundEffectPtr&, const PN::SoundEffectPtr&, bool, bool) { ++installs; });
    engine.Undo();
    EXPECT_EQ(installs, 0) << "undo of the initial node";
    auto a = boost::make_shared<SourceNode>(2, 44100, 500);
    auto b = boost::make_shared<SourceNode>(2, 44100, 700);
    engine.AddEffect(a, false);
    engine.Undo();
    engine.AddEffect(b, false);
    engine.Redo();
    EXPECT_EQ(installs, 3) << "redo after an add";
    EXPECT_EQ(engine.Stack().CurrentEffect(), b);
}

// A cursor on all channels of the old node spreads to all channels of the new one, so {0} of one
// becomes {0, 1} of two. A partial cursor keeps the channels that still exist. If none is left, as
// with the right channel going to mono, it returns to frame 0 on channel 0. A position past the
// new end is cut back, here from 900 to 300.
TEST_F(EngineEdits, TheCursorKeepsTheChannelsTheNewNodeHas)
{
    struct Case {
        const char* name;
        int from;
        std::vector<int> cursor;
        PN::SampleTime position;
        int to;
        PN::CursorPosition expected;
    } cases[] = {
        {"mono to stereo", 1, {0}, 100, 2, PN::CursorPosition(100, {0, 1})},
        {"stereo to mono from the right", 2, {1}, 100, 1, PN::CursorPosition(0, {0})},
        {"stereo to stereo, right only", 2, {1}, 100, 2, PN::CursorPosition(100, {1})},
        {"stereo to four, both", 2, {0, 1}, 100, 4, PN::CursorPosition(100, {0, 1, 2, 3})},
        {"beyond the new end", 2, {0, 1}, 900, 2, PN::CursorPosition(300, {0, 1})},
    };
    for (const Case& c : cases) {
        PN::EffectsEngine engine(1);
        engine.AddEffect(boost::make_shared<SourceNode>(c.from, 44100, 1000), false);
        engine.Cursor().Set(PN::CursorPosition(c.position, c.cursor));
        // The new node is 300 frames long only for the case whose name starts with 'b', so
        // renaming a case or adding one with that initial changes its length.
        engine.AddEffect(boost::make_shared<SourceNode>(c.to, 44100, c.name[0] == 'b' ? 300 : 1000), false);
        EXPECT_EQ(*engine.Cursor(), c.expected) << c.name;
    }
}

TEST_F(EngineEdits, ANodeWithTheSameAudioRefreshesTheMarkersOnly)
{
    PN::EffectsEngine engine(5);
    auto a = boost::make_shared<SourceNode>(2, 44100, 100000);
    engine.AddEffect(a, false);
    EXPECT_EQ(engine.VisibleAreaValue()->Range(), (PN::Range{0, 100000})) << "a new document is shown whole";
    // The view and cursor are moved away from where a new document puts them, so that a reset by
    // the second install would show up. The recorder is cleared and the observers attached only
    // afterwards, to leave this preparation out of the counts.
    engine.VisibleAreaValue().Set(PN::VisibleArea(PN::Range{1000, 2000}, 100000));
    engine.Cursor().Set(PN::CursorPosition(1500, {0}));
    scheme_.Clear();
    int viewChanges = 0, cursorChanges = 0;
    engine.VisibleAreaValue().Observe([&](const PN::VisibleArea&) { ++viewChanges; });
    engine.Cursor().Observe([&](const PN::CursorPosition&) { ++cursorChanges; });
    // Starts as true so that the false expected later can only have come from the hook.
    bool audioChanged = true;
    engine.SetEffectInstalledHook(
        [&](const PN::SoundEffectPtr&, const PN::SoundEffectPtr&, bool, bool changed) { audioChanged = changed; });

    // The ID node wraps a and differs from it only in its markers, so the install must count as
    // unchanged audio.
    auto renamed = boost::make_shared<PN::IDEffect>(a);
    PN::Markers markers;
    markers.Add(PN::Marker(40, "verse"), false);
    renamed->SetMarkers(markers);
    engine.AddEffect(renamed, false);
    EXPECT_FALSE(audioChanged);
    EXPECT_EQ(engine.MarkersValue()->Size(), 1);
    EXPECT_EQ(viewChanges, 0);
    EXPECT_EQ(cursorChanges, 0);
    EXPECT_EQ(scheme_.Calls(), Calls{});
}

// The engine remembers that a failure was reported. Repeating "disk full" in the second step is
// silent, the empty error in the third step clears the memory, and the same text in the fourth
// step is therefore reported again.
TEST_F(EngineEdits, AFailingNodeIsReportedOnceUntilItSucceeds)
{
    PN::EffectsEngine engine(6);
    auto node = boost::make_shared<FailingNode>();
    engine.AddEffect(node, false);
    // Each step: the node's error text, then whether a report follows.
    struct Step {
        const char* error;
        bool reported;
    } steps[] = {{"disk full", true}, {"disk full", false}, {"", false}, {"disk full", true}};
    for (const Step& s : steps) {
        scheme_.Clear();
        node->error = s.error;
        // Calling this directly stands for a progress message from background processing. Every
        // such update tells the scripts the progress once, whether or not an error follows.
        engine.Stack().CachesUpdated(node->GetPreviewCache(), PN::MCEnsemble(2), node);
        loop_->Settle();
        EXPECT_EQ(scheme_.CallsOf("update-progress").size(), 1u);
        EXPECT_EQ(scheme_.CallsOf("report-error").size(), s.reported ? 1u : 0u) << s.error;
    }
}

TEST_F(EngineEdits, AFileBeingReadIsShownWholeUntilItOutgrowsTheSecondsToShow)
{
    static std::once_flag registered;
    std::call_once(registered, [] { PN::RegisterFileFormats(); });
    PNTest::ScratchFolder folder;
    const std::string wav = folder / "long.wav";
    constexpr double kRate = 44100;
    // 120 seconds at 44100 make 5292000 frames, long enough for the document to be seen while it
    // is still partly read.
    constexpr PN::SampleTime kFrames = PN::SampleTime(kRate * 120);
    // MakeFixture returns an empty string on success, otherwise a text that the failed assertion
    // prints.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "120", "sine",
                                   "440", "vol", "0.5"}), "");
    struct Case {
        const char* name;
        const char* seconds;
        PN::SampleTime shownAtTheEnd;
    } cases[] = {
        {"no limit", "0", kFrames},
        {"five seconds", "5", PN::SampleTime(kRate * 5)},
    };
    for (const Case& c : cases) {
        // The reply has to be in place before the file is inserted, since it decides how much of
        // the document is shown as it opens.
        scheme_.SetReply("seconds-to-show-on-open", c.seconds);
        PN::EffectsEngine engine(7);
        std::vector<PN::VisibleArea> shown;
        engine.VisibleAreaValue().Observe([&](const PN::VisibleArea& a) { shown.push_back(a); });
        engine.InsertSoundFile(wav, false);
        PN::SoundEffectPtr node = engine.Stack().CurrentEffect();
        // Both conditions are needed: the node being processed does not by itself mean that the
        // engine's view data has reached the full length.
        ASSERT_TRUE(loop_->RunUntil([&] { return node->IsProcessed() && engine.ViewData().FrameCount() == kFrames; },
                                    std::chrono::seconds(60)))
            << c.name;
        loop_->Settle();
        ASSERT_FALSE(shown.empty());
        // Five seconds make a limit of 220500 frames. With 100000 frames read the view must be
        // 0-100000; with 300000 read it must stay at 0-220500. A limit of 0 means that the whole
        // document is shown at every length.
        const double limit = std::stod(c.seconds) * kRate;
        bool grew = false;
        for (const PN::VisibleArea& a : shown) {
            const auto f = double(a.FrameCount());
            grew = grew || (f > 0 && f < double(kFrames));
            if (f == 0)
                continue; // an empty document's area is its one-frame placeholder
            if (limit == 0 || f <= limit) {
                EXPECT_EQ(a.Range(), (PN::Range{0, a.FrameCount()})) << c.name << " at " << f;
            } else {
                EXPECT_EQ(a.Range(), (PN::Range{0, PN::SampleTime(limit)})) << c.name << " at " << f;
            }
        }
        // Without this check the loop above would also pass if the view had been set only once,
        // when the file was complete.
        EXPECT_TRUE(grew) << c.name << ": the document was seen growing";
        EXPECT_EQ(shown.back().Range(), (PN::Range{0, c.shownAtTheEnd})) << c.name;
        EXPECT_EQ(shown.back().FrameCount(), kFrames) << c.name;
        EXPECT_EQ(scheme_.CallsOf("report-error"), Calls{}) << c.name;
    }
}

TEST_F(EngineEdits, NoRecordingStartsWhileTheProcessorIsBusy)
{
    PN::EffectsEngine engine(8);
    auto busy = boost::make_shared<SourceNode>(2, 44100, 1000);
    // Marking every frame on both channels as pending keeps the processor busy for the whole test,
    // and no background work runs that could end it early.
    busy->SetProcessing(PN::MCEnsemble(2, PN::Ensemble::FromRanges({PN::Range{0, 1000}})));
    engine.AddEffect(busy, false);
    ASSERT_FALSE(engine.CanRecord());
    scheme_.Clear();
    // The refusal is silent: no recording starts, the current node stays, and the scripts are told
    // nothing.
    engine.StartRecording(busy, 0, 0, true, false, "");
    EXPECT_FALSE(engine.IsRecording());
    EXPECT_EQ(engine.Stack().CurrentEffect(), busy);
    EXPECT_EQ(scheme_.Calls(), Calls{});
    // Ends the pending state before the engine is destroyed.
    busy->SetProcessed(true);
}
