// Selection gestures as tables: each row presses, moves and releases, and the
// selection, the cursor and the count of notifications are checked.

#include "InterfaceEngine/SelectionController.h"
#include "InterfaceEngine/support/ViewModelTesting.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using PN::MCEnsemble;
using PN::Range;

// Drives a selection controller through scripted gestures and through single calls, then compares
// the observable selection, cursor and notification counts with expected values. Document wires
// one controller to the three observable values it is built from and counts what the observers
// hear. The gesture table feeds Case rows to RunGesture, which sets the starting state, replays
// the Step list as Begin, Move and Finish calls and checks the result; the other tests call the
// controller directly. Selection builds start and expected values alike: channel c receives the
// ranges of list c, so there may be no more lists than channels. Ranges exclude their end.
MCEnsemble Selection(int channels, std::vector<std::vector<Range>> ranges)
{
    MCEnsemble selection(channels);
    for (size_t c = 0; c < ranges.size(); ++c)
        for (const Range& r : ranges[c])
            selection.Channel(static_cast<int>(c)).Add(r);
    return selection;
}

// The controller is initialised from the three values above it, so they must stay declared before
// it. Both counters are plain totals since construction, and a test that counts has to reset them
// after its own setup.
struct Document {
    PN::TrackableValue<MCEnsemble> selection{MCEnsemble(1)};
    PN::TrackableValue<PN::CursorPosition> cursor;
    PN::TrackableValue<PN::Markers> markers;
    PN::SelectionController controller{selection, cursor, markers};
    int selectionChanges = 0;
    int cursorChanges = 0;

    // The observers are connected before the frame counts are set, so a notification caused by
    // that call is already in the counters when a test begins. The length of the list decides the
    // number of channels; the default is one channel of 10000 frames.
    explicit Document(std::vector<PN::SampleTime> frameCounts = {10000})
    {
        selection.Observe([this](const MCEnsemble&) { ++selectionChanges; });
        cursor.Observe([this](const PN::CursorPosition&) { ++cursorChanges; });
        controller.SetFrameCounts(frameCounts);
    }
    void SetMarkers(std::vector<PN::Marker> list) { markers.Set(PN::Markers(std::move(list), false)); }
};

// One action of a gesture. Fields that a kind does not use keep their zero defaults: a Move
// carries just a position, a Wait just seconds.
struct Step {
    enum Kind { Press, Move, Release, Wait } kind;
    PN::SampleTime position = 0;
    int mode = 0;
    double seconds = 0;
};
Step Press(PN::SampleTime p, int mode) { return {Step::Press, p, mode}; }
Step MoveTo(PN::SampleTime p) { return {Step::Move, p}; }
Step Release() { return {Step::Release}; }
// The two zeros fill position and mode so that the value lands in seconds.
Step Wait(double s) { return {Step::Wait, 0, 0, s}; }

// One row of the gesture table: the state before the press, the steps, and the selection and
// cursor wanted after the last step. The members are filled by position, so changing their order
// means changing the rows too.
struct Case {
    const char* name;
    std::vector<PN::Marker> markers;
    MCEnsemble start;
    PN::SampleTime cursor;
    // Handed to SetIdle before the first step. The rows named "playing" pass false, and there a
    // drag no longer takes the cursor along.
    bool idle;
    std::vector<Step> steps;
    MCEnsemble expected;
    PN::SampleTime expectedCursor;
};

// The starting state has to be in place before the first step, because modes 2 to 5 build on the
// selection or the cursor found at the press. A row must end its gesture itself, since the last
// check wants an inactive controller.
void RunGesture(const Case& c)
{
    // Time moves in this test through Wait steps, so the rows at 0.19 and 0.25 seconds do not
    // depend on how quickly the machine runs.
    PN::Testing::FakeClock clock;
    Document doc;
    doc.SetMarkers(c.markers);
    doc.selection.Set(c.start);
    doc.cursor.Set(PN::CursorPosition(c.cursor, {0}));
    doc.controller.SetIdle(c.idle);
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::Press: doc.controller.Begin(s.position, s.mode); break;
        case Step::Move: doc.controller.Move(s.position); break;
        case Step::Release: doc.controller.Finish(); break;
        case Step::Wait: clock.Advance(s.seconds); break;
        }
    }
    // The row name is added to each message because all rows share these three checks.
    EXPECT_EQ(*doc.selection, c.expected) << c.name;
    EXPECT_EQ(doc.cursor->Position(), c.expectedCursor) << c.name;
    EXPECT_FALSE(doc.controller.IsActive()) << c.name;
}

// No scale is set here, so the rows that speak of pixels count one frame as one pixel. Press 100
// and move to 104 is 4 pixels and stays a click; moving to 105 is a drag that gives 100 to 106, as
// the frame under the mouse is included.
TEST(SelectionController, Gestures)
{
    const MCEnsemble none(1);
    // Serves as the start of many rows and as the expected result where a click in add mode must
    // leave the selection alone.
    const MCEnsemble twoBlocks = Selection(1, {{{100, 200}, {800, 900}}});
    const std::vector<PN::Marker> noMarkers;
    // Markers on both sides of the press at 3000, so mode 9 yields 1000 to 5000 and puts the
    // cursor on 1000.
    const std::vector<PN::Marker> around3000 = {{1000, "a"}, {5000, "b"}};
    // The marker at 2000 is nearer to the press at 3000 than the one at 1000, but its name begins
    // with a quotation mark, so it must be passed over and the range still begins at 1000.
    const std::vector<PN::Marker> speechBeside = {{1000, "a"}, {2000, "\"word"}, {5000, "b"}};
    // Some results follow from the one-frame rule. Removing from 150 to 849 takes out 150 to 850
    // and leaves 100 to 150 and 850 to 900. Dragging left from 100 to 50 gives 50 to 100, because
    // the press position is then the excluded end. A drag ending at 497 snaps to the marker at 500
    // and gets no extra frame, while 491 is too far from it and ends at 492.
    const Case cases[] = {
        {"click empties and moves the cursor", noMarkers, twoBlocks, 0, true,
         {Press(300, 1), Release()}, none, 300},
        {"drag right takes the frame under the mouse", noMarkers, none, 0, true,
         {Press(100, 1), MoveTo(200), Release()}, Selection(1, {{{100, 201}}}), 201},
        {"drag right then back left", noMarkers, none, 0, true,
         {Press(100, 1), MoveTo(200), MoveTo(50), Release()}, Selection(1, {{{50, 100}}}), 50},
        {"4 pixels is still a click", noMarkers, twoBlocks, 0, true,
         {Press(100, 1), MoveTo(104), Release()}, none, 100},
        {"5 pixels is a drag", noMarkers, none, 0, true,
         {Press(100, 1), MoveTo(105), Release()}, Selection(1, {{{100, 106}}}), 106},
        {"a held press becomes a drag after 0.2 s", noMarkers, none, 0, true,
         {Press(100, 1), Wait(0.25), MoveTo(102), Release()}, Selection(1, {{{100, 103}}}), 103},
        {"a press shorter than 0.2 s is not yet a drag", noMarkers, none, 0, true,
         {Press(100, 1), Wait(0.19), MoveTo(102), Release()}, none, 100},
        {"snaps to a marker 3 pixels away", {{500, "m"}}, none, 0, true,
         {Press(100, 1), MoveTo(497), Release()}, Selection(1, {{{100, 500}}}), 500},
        {"9 pixels from a marker does not snap", {{500, "m"}}, none, 0, true,
         {Press(100, 1), MoveTo(491), Release()}, Selection(1, {{{100, 492}}}), 492},
        {"never snaps to a speech marker", {{500, "\"word"}}, none, 0, true,
         {Press(100, 1), MoveTo(497), Release()}, Selection(1, {{{100, 498}}}), 498},
        {"add a range", noMarkers, twoBlocks, 0, true,
         {Press(400, 2), MoveTo(500), Release()}, Selection(1, {{{100, 200}, {400, 501}, {800, 900}}}), 501},
        {"remove a range", noMarkers, twoBlocks, 0, true,
         {Press(150, 3), MoveTo(849), Release()}, Selection(1, {{{100, 150}, {850, 900}}}), 850},
        {"intersect with a range", noMarkers, twoBlocks, 0, true,
         {Press(150, 4), MoveTo(849), Release()}, Selection(1, {{{150, 200}, {800, 850}}}), 850},
        {"click with add keeps the selection", noMarkers, twoBlocks, 0, true,
         {Press(500, 2), Release()}, twoBlocks, 500},
        {"mode 5 grabs the begin edge of the nearer block", noMarkers, twoBlocks, 0, true,
         {Press(850, 5), Release()}, Selection(1, {{{100, 200}, {850, 900}}}), 850},
        {"mode 5 drags that edge", noMarkers, twoBlocks, 0, true,
         {Press(850, 5), MoveTo(700), Release()}, Selection(1, {{{100, 200}, {700, 900}}}), 700},
        {"mode 5 grabs an end edge", noMarkers, twoBlocks, 0, true,
         {Press(190, 5), MoveTo(300), Release()}, Selection(1, {{{100, 301}, {800, 900}}}), 301},
        {"mode 5 without a selection extends from the cursor", noMarkers, none, 400, true,
         {Press(600, 5), MoveTo(600), Release()}, Selection(1, {{{400, 601}}}), 601},
        {"mode 6 selects the document", noMarkers, twoBlocks, 0, true,
         {Press(300, 6), Release()}, Selection(1, {{{0, 10000}}}), 0},
        {"mode 8 removes the document", noMarkers, twoBlocks, 0, true,
         {Press(300, 8), Release()}, none, 300},
        {"mode 9 between markers", around3000, none, 0, true,
         {Press(3000, 9), Release()}, Selection(1, {{{1000, 5000}}}), 1000},
        {"mode 9 without markers is the document", noMarkers, none, 0, true,
         {Press(3000, 9), Release()}, Selection(1, {{{0, 10000}}}), 0},
        {"mode 9 ignores speech markers", speechBeside, none, 0, true,
         {Press(3000, 9), Release()}, Selection(1, {{{1000, 5000}}}), 1000},
        {"mode 10 adds between markers", around3000, twoBlocks, 0, true,
         {Press(3000, 10), Release()}, Selection(1, {{{100, 200}, {800, 900}, {1000, 5000}}}), 100},
        {"playing: a drag leaves the cursor", noMarkers, none, 7, false,
         {Press(100, 1), MoveTo(200), Release()}, Selection(1, {{{100, 201}}}), 100},
        {"playing: a click moves the cursor", noMarkers, twoBlocks, 7, false,
         {Press(300, 1), Release()}, none, 300},
        {"drag past the end stops at the document", noMarkers, none, 0, true,
         {Press(9990, 1), MoveTo(20000), Release()}, Selection(1, {{{9990, 10000}}}), 10000},
        {"drag before the start stops at 0", noMarkers, none, 0, true,
         {Press(100, 1), MoveTo(-50), Release()}, Selection(1, {{{0, 100}}}), 0},
    };
    for (const Case& c : cases)
        RunGesture(c);
}

// Position 850 is equally far from 800 and 900, and the begin edge wins the tie. The opposite
// edge, 900, then becomes the anchor of the drag.
TEST(SelectionController, Mode5PicksTheSecondBlockByItsBeginEdge)
{
    Document doc;
    doc.selection.Set(Selection(1, {{{100, 200}, {800, 900}}}));
    doc.controller.Begin(850, 5);
    // Begin has turned mode 5 into mode 2, the adding mode: the grabbed block is taken out of the
    // start selection and added again as the range between anchor and mouse.
    EXPECT_EQ(doc.controller.Mode(), 2);
    EXPECT_EQ(doc.controller.StartSelection(), Selection(1, {{{100, 200}}})) << "the other block stays";
    // Moving beyond the anchor flips the block: it now runs from 900 to 951, one past the frame at
    // 950.
    doc.controller.Move(950);
    EXPECT_EQ(*doc.selection, Selection(1, {{{100, 200}, {900, 951}}})) << "anchored at 900";
    doc.controller.Finish();
}

// The selection exists on channel 1 alone while the gesture works on channel 0. Mode 5 finds no
// edge there and ends at once with mode 0; it does not extend from the cursor, as it does when
// nothing is selected.
TEST(SelectionController, Mode5OnOtherChannelsEnds)
{
    Document doc({10000, 10000});
    doc.selection.Set(Selection(2, {{}, {{100, 200}}}));
    doc.controller.SetChannels(PN::ChannelSet(1)); // channel 0 only
    doc.controller.Begin(150, 5);
    EXPECT_EQ(doc.controller.Mode(), 0);
}

// A drag in mode 1 writes to the chosen channels, here just the second of three, and the cursor
// takes over that channel list. Mode 12 ignores the choice and selects the full length of all
// three channels.
TEST(SelectionController, ChannelsOfTheDragAndOfMode12)
{
    Document doc({1000, 1000, 1000});
    PN::ChannelSet channels;
    channels.Insert(1);
    doc.controller.SetChannels(channels);
    doc.controller.Begin(10, 1);
    doc.controller.Move(20);
    doc.controller.Finish();
    EXPECT_EQ(*doc.selection, Selection(3, {{}, {{10, 21}}, {}}));
    EXPECT_EQ(doc.cursor->Channels(), std::vector<int>{1});

    // The channel choice from above is still in force, which is what makes the result for channels
    // 0 and 2 meaningful.
    doc.controller.Begin(10, 12);
    doc.controller.Finish();
    EXPECT_EQ(*doc.selection, Selection(3, {{{0, 1000}}, {{0, 1000}}, {{0, 1000}}}));
}

// Fixes the number of notifications for each call, since observers do their work once per
// notification. Press, move and release add 1, 1 and 1 for the selection and 2, 1 and 1 for the
// cursor, giving the totals 3 and 4.
TEST(SelectionController, EachAssignmentNotifiesOnce)
{
    PN::Testing::FakeClock clock;
    Document doc;
    // Setting the frame counts in the constructor may already have notified, so counting starts
    // from here.
    doc.selectionChanges = doc.cursorChanges = 0;
    doc.controller.Begin(100, 1);
    EXPECT_EQ(doc.selectionChanges, 1) << "the press";
    EXPECT_EQ(doc.cursorChanges, 2) << "the held move and the press";
    doc.controller.Move(200);
    EXPECT_EQ(doc.selectionChanges, 2);
    EXPECT_EQ(doc.cursorChanges, 3);
    doc.controller.Finish();
    EXPECT_EQ(doc.selectionChanges, 3) << "the release tells once more";
    EXPECT_EQ(doc.cursorChanges, 4);
}

// Clipping uses the longest channel as the limit for all of them. With lengths 6000 and 4000, the
// range 5000 to 9500 on the second channel becomes 5000 to 6000, although that channel itself ends
// at 4000.
TEST(SelectionController, SetFrameCountsClipsAndTellsOnlyOfAChange)
{
    Document doc({10000, 10000});
    doc.selection.Set(Selection(2, {{{100, 9000}}, {{5000, 9500}}}));
    // Drops the notification that the setup assignment above has just caused.
    doc.selectionChanges = 0;
    doc.controller.SetFrameCounts({10000, 10000});
    EXPECT_EQ(doc.selectionChanges, 0) << "same length";
    doc.controller.SetFrameCounts({6000, 4000});
    EXPECT_EQ(doc.selectionChanges, 1);
    EXPECT_EQ(*doc.selection, Selection(2, {{{100, 6000}}, {{5000, 6000}}})) << "clipped to the longest";
    doc.controller.SetFrameCounts({6000});
    EXPECT_EQ(*doc.selection, Selection(1, {{{100, 6000}}})) << "fewer channels";
    EXPECT_EQ(doc.controller.ChannelCount(), 1);
}

// The distance to an edge is measured in pixels, so the scale matters: position 150 is 50 frames
// from both edges, which is 50 pixels at scale 1.0 but 5 pixels at 0.1. Five pixels count as near
// and ten do not. Channel 1 has no ranges, and the indices 5 and -1 lie outside the document; they
// must answer false.
TEST(SelectionController, NearSelectionEdge)
{
    Document doc({1000, 1000});
    doc.selection.Set(Selection(2, {{{100, 200}}, {}}));
    struct Case {
        PN::SampleTime position;
        int channel;
        double pixelsPerFrame;
        bool expected;
    };
    const Case cases[] = {
        {105, 0, 1.0, true}, {110, 0, 1.0, false}, {195, 0, 1.0, true}, {150, 0, 1.0, false},
        {150, 0, 0.1, true}, {105, 1, 1.0, false}, {105, 5, 1.0, false}, {105, -1, 1.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.controller.IsNearSelectionEdge(c.position, c.channel, c.pixelsPerFrame), c.expected)
            << c.position << " on channel " << c.channel << " at " << c.pixelsPerFrame;
}

// Both calls arrive between Begin and Finish and must end the gesture themselves.
TEST(SelectionController, ClearAndSetSelectionEndTheGesture)
{
    Document doc;
    doc.selection.Set(Selection(1, {{{100, 200}}}));
    doc.controller.Begin(300, 2);
    // The press notifies as well, so the count restarts to isolate the single notification of
    // ClearSelection.
    doc.selectionChanges = 0;
    doc.controller.ClearSelection();
    EXPECT_FALSE(doc.controller.IsActive());
    EXPECT_EQ(doc.selectionChanges, 1);
    EXPECT_TRUE(doc.selection->Empty());
    EXPECT_EQ(doc.selection->ChannelCount(), 1) << "emptied in place";
    // The start selection held 100 to 200 because of the adding mode and has to go too, or those
    // ranges would outlive the clearing.
    EXPECT_TRUE(doc.controller.StartSelection().Empty());

    doc.controller.Begin(300, 1);
    doc.controller.SetSelection(Selection(1, {{{5, 6}}}));
    EXPECT_FALSE(doc.controller.IsActive());
    EXPECT_EQ(*doc.selection, Selection(1, {{{5, 6}}}));
}

// Mode 13 is reported through an assertion and execution goes on, leaving the selection as it was.
// The log comes first so that it is collecting before Begin runs.
TEST(SelectionController, UnknownModeIsReported)
{
    PN::Testing::AssertionLog log;
    Document doc;
    doc.selection.Set(Selection(1, {{{100, 200}}}));
    doc.controller.Begin(300, 13);
    // At least one, because a single Begin may run into the unknown mode more than once.
    EXPECT_GE(log.Count(), 1);
    EXPECT_EQ(log.Expressions()[0], "false");
    EXPECT_EQ(*doc.selection, Selection(1, {{{100, 200}}})) << "the start selection unchanged";
    doc.controller.Finish();
}

// The position needs more than 32 bits, so a narrower integer on the way to the saved value or
// back would change it. The equality check covers the channel list, and the last check pins the
// key and the integer type.
TEST(CursorPosition, SavedForm)
{
    const PN::CursorPosition cursor(123456789012, {0, 2});
    PN::Serial::Value saved;
    PN::ToValue(PN::Serial::MyValue(saved), cursor);
    PN::CursorPosition read;
    PN::FromValue(PN::Serial::MyConstValue(saved), read);
    EXPECT_EQ(read, cursor);
    EXPECT_EQ(saved.GetObject().at("position").GetInt64(), 123456789012);
}

} // namespace
