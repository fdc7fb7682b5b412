// The visible area: clipping, zooming and scrolling rules, their edge cases,
// a randomised check of the invariants, and the saved form.

#include "InterfaceEngine/VisibleArea.h"
#include "InterfaceEngine/support/ViewModelTesting.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace {

// Exercises the stretch of a document that is shown, kept as fractional begin and end positions
// plus the document's frame count. Tables and single cases check clipping, zooming and scrolling,
// a long random run checks that the limits hold after each operation, and the last tests write the
// area out and read it back. Area builds a starting state that may break the limits on purpose: it
// sets the frame count first and then the range without clipping, because changing the count
// afterwards could adjust the range.
PN::VisibleArea Area(double begin, double end, PN::SampleTime frameCount)
{
    PN::VisibleArea area;
    area.SetFrameCount(frameCount);
    area.RangeNoClip(begin, end);
    return area;
}

// Each row applies one change and gives the exact result. Three rules meet here: the area lies
// inside the document, it is at least 40 frames long unless the document is shorter, and an empty
// document shows 0 to 1 so that the length is not zero. Moving past an end keeps the length: 990
// to 1100 in 1000 frames becomes 890 to 1000.
TEST(VisibleArea, EdgeCases)
{
    struct Case {
        const char* name;
        PN::VisibleArea start;
        // The change gets the area by reference and edits it in place. With true as its last
        // argument Zoom centres on the given frame: factor 4 on 1000 frames leaves 250, so frame
        // 900 would give 775 to 1025, which is shifted back to 750 to 1000.
        std::function<void(PN::VisibleArea&)> change;
        double begin, end;
    };
    const Case cases[] = {
        {"empty document clips to [0, 1]", Area(5, 90, 0), [](PN::VisibleArea& a) { a.Clip(); }, 0, 1},
        {"empty document zooms to [0, 1]", Area(5, 90, 0), [](PN::VisibleArea& a) { a.Zoom(3, 7, false); }, 0, 1},
        {"empty document translates to [0, 1]", Area(5, 90, 0), [](PN::VisibleArea& a) { a.Translate(100); }, 0, 1},
        {"empty document focus zoom", Area(5, 90, 0), [](PN::VisibleArea& a) { a.Zoom(0.2, 7, true); }, 0, 1},
        {"10 frames: any area is the document", Area(3, 5, 10), [](PN::VisibleArea& a) { a.Clip(); }, 0, 10},
        {"10 frames after a zoom out", Area(3, 5, 10), [](PN::VisibleArea& a) { a.Zoom(0.01, 2, false); }, 0, 10},
        {"short area grows to 40", Area(100, 120, 1000), [](PN::VisibleArea& a) { a.Clip(); }, 100, 140},
        {"past the end shifts left", Area(990, 1100, 1000), [](PN::VisibleArea& a) { a.Clip(); }, 890, 1000},
        {"before the start shifts right", Area(-50, 50, 1000), [](PN::VisibleArea& a) { a.Clip(); }, 0, 100},
        {"zoom in 2 about 500", Area(0, 1000, 1000), [](PN::VisibleArea& a) { a.Zoom(2, 500, false); }, 250, 750},
        {"zoom out 0.5 about 500", Area(250, 750, 1000), [](PN::VisibleArea& a) { a.Zoom(0.5, 500, false); }, 0, 1000},
        {"zoom in stops at 40", Area(0, 1000, 1000), [](PN::VisibleArea& a) { a.Zoom(100, 500, false); }, 480, 520},
        {"focus 900 stays inside", Area(0, 1000, 1000), [](PN::VisibleArea& a) { a.Zoom(4, 900, true); }, 750, 1000},
        {"focus 400 centred", Area(0, 1000, 1000), [](PN::VisibleArea& a) { a.Zoom(4, 400, true); }, 275, 525},
        {"translate before the start", Area(0, 100, 1000), [](PN::VisibleArea& a) { a.Translate(-10); }, 0, 100},
        {"translate past the end", Area(950, 1000, 1000), [](PN::VisibleArea& a) { a.Translate(20); }, 950, 1000},
        {"zoom and translate", Area(0, 1000, 10000),
         [](PN::VisibleArea& a) { a.ZoomAndTranslate(2, 0, 100); }, 100, 600},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the table is constant.
        PN::VisibleArea area = c.start;
        c.change(area);
        EXPECT_DOUBLE_EQ(area.Begin(), c.begin) << c.name;
        EXPECT_DOUBLE_EQ(area.End(), c.end) << c.name;
    }
}

// These questions can be asked before a change is made. Ten frames are fewer than the minimum of
// 40, so that area is the whole document and can neither zoom nor scroll, while factor 1 and
// distance 0 remain possible.
TEST(VisibleArea, TestsOfTheAnimators)
{
    const PN::VisibleArea tiny(PN::Range{0, 10}, 10);
    EXPECT_FALSE(tiny.CanZoomIn());
    EXPECT_FALSE(tiny.CanZoomOut());
    EXPECT_TRUE(tiny.CanZoom(1.0)) << "factor 1 is always possible";
    EXPECT_FALSE(tiny.CanScroll(-5));
    EXPECT_TRUE(tiny.CanScroll(0));

    // A length of 100 leaves room both ways: factor 2 gives 50, still above 40, and factor 0.5
    // gives 200, still within 1000.
    const PN::VisibleArea middle(PN::Range{100, 200}, 1000);
    EXPECT_TRUE(middle.CanScroll(5));
    EXPECT_TRUE(middle.CanScroll(-5));
    EXPECT_TRUE(middle.CanZoom(2));
    EXPECT_TRUE(middle.CanZoom(0.5));
    EXPECT_FALSE(PN::VisibleArea(PN::Range{0, 40}, 1000).CanZoom(2)) << "already the shortest";
    EXPECT_FALSE(PN::VisibleArea(PN::Range{960, 1000}, 1000).CanScroll(1));
}

// Both ends drop their fraction, so 60.2 becomes 60 and the partly visible frame at the end is
// left out.
TEST(VisibleArea, RangeTruncatesBothEnds)
{
    const PN::VisibleArea area = Area(10.7, 60.2, 1000);
    EXPECT_EQ(area.Range(), (PN::Range{10, 60}));
}

// The assertion reports the bad number but does not stop the call, so the area afterwards is not
// usable for further checks.
TEST(VisibleArea, NonFiniteInputIsReportedAndApplied)
{
    PN::Testing::AssertionLog log;
    PN::VisibleArea area(PN::Range{0, 100}, 1000);
    area.Translate(std::numeric_limits<double>::infinity());
    ASSERT_GE(log.Count(), 1);
    EXPECT_EQ(log.Expressions()[0], "std::isfinite(amount)");

    // A second log keeps the two reports apart, so that index 0 is the zoom assertion here.
    PN::Testing::AssertionLog zoomLog;
    // Starts again from a finite area, because the infinite translation has been applied to the
    // old one.
    area = PN::VisibleArea(PN::Range{0, 100}, 1000);
    area.Zoom(std::nan(""), 5, false);
    ASSERT_GE(zoomLog.Count(), 1);
    EXPECT_EQ(zoomLog.Expressions()[0], "std::isfinite(zoom) && std::isfinite(center)");
    // Looks for the label alone, as the text printed for a value that is not a number differs
    // between platforms.
    EXPECT_NE(zoomLog.Values()[0].find("zoom="), std::string::npos);
}

// Random zooms, translations, focus zooms and frame-count changes on random
// lengths never break the invariants.
TEST(VisibleArea, RandomOperationsKeepTheInvariants)
{
    // The fixed seed repeats the same run with the same standard library, so a failing step number
    // can be reproduced.
    std::mt19937_64 random(20261217);
    std::uniform_int_distribution<int> operation(0, 3);
    // Drawing the exponent makes zooming in and out equally likely, with factors from 0.0001 to
    // 10000.
    std::uniform_real_distribution<double> logZoom(-4, 4);
    std::uniform_real_distribution<double> unit(0, 1);
    // Picks one of four size classes first. A single even draw up to 2000000000 would hardly ever
    // produce the empty and very short documents where the special rules apply.
    const auto randomLength = [&]() -> PN::SampleTime {
        switch (random() % 4) {
        case 0: return static_cast<PN::SampleTime>(random() % 3);            // empty and tiny
        case 1: return static_cast<PN::SampleTime>(random() % 60);           // around the minimum
        case 2: return static_cast<PN::SampleTime>(random() % 100000);
        default: return static_cast<PN::SampleTime>(random() % 2000000000);  // hours of audio
        }
    };
    PN::VisibleArea area;
    area.SetFrameCount(randomLength());
    for (int i = 0; i < 100000; ++i) {
        const double n = static_cast<double>(area.FrameCount());
        // An empty document still needs a span above zero, so that centres and distances vary
        // there too.
        const double span = std::max(n, 1.0);
        const int op = operation(random);
        switch (op) {
        case 0: area.Zoom(std::pow(10.0, logZoom(random)), unit(random) * span, false); break;
        // Maps 0 to 1 onto minus one to plus one span, so a single step can go far past either
        // end.
        case 1: area.Translate((unit(random) * 2 - 1) * span); break;
        case 2: area.Zoom(std::pow(10.0, logZoom(random)), unit(random) * span, true); break;
        default: area.SetFrameCount(randomLength()); break;
        }
        const double begin = area.Begin(), end = area.End();
        // Read again after the operation, because a new frame count makes the earlier n out of
        // date.
        const PN::SampleTime frames = area.FrameCount();
        // An empty document shows 0 to 1, which lies beyond its 0 frames, so the general limits
        // below cannot apply to it.
        if (frames == 0) {
            ASSERT_EQ(begin, 0) << "step " << i;
            ASSERT_EQ(end, 1) << "step " << i;
            continue;
        }
        ASSERT_GE(begin, 0) << "step " << i << " op " << op << " " << area;
        ASSERT_LT(begin, end) << "step " << i << " op " << op << " " << area;
        ASSERT_LE(end, static_cast<double>(frames)) << "step " << i << " op " << op << " " << area;
        // The small allowance is for rounding in the floating-point length; the positions at both
        // ends are checked without one.
        ASSERT_GE(end - begin, std::min(40.0, static_cast<double>(frames)) - 1e-6)
            << "step " << i << " op " << op << " " << area;
    }
}

// The text is compared character by character, including key order and the final line break. Both
// positions are exact binary fractions, so they print without rounding, and the frame count needs
// more than 32 bits.
TEST(VisibleArea, SavedFormRoundTrips)
{
    const PN::VisibleArea area = Area(12.25, 812.5, 123456789012);
    PN::Serial::Value saved;
    PN::ToValue(PN::Serial::MyValue(saved), area);
    std::ostringstream text;
    PN::Serial::Write(saved, text);
    EXPECT_EQ(text.str(), "{\"begin\":12.25,\"end\":812.5,\"frame-count\":123456789012}\n");

    PN::Serial::Value parsed;
    PN::Serial::Parse(text.str(), parsed);
    PN::VisibleArea read;
    PN::FromValue(PN::Serial::MyConstValue(parsed), read);
    EXPECT_EQ(read, area);
}

// From 5 to 2000 is longer than the document, so shifting cannot help and the result is the whole
// document, 0 to 1000, not 5 to 1000.
TEST(VisibleArea, ReadingClipsToTheDocument)
{
    PN::Serial::Value parsed;
    PN::Serial::Parse(R"({"begin": 5, "end": 2000, "frame-count": 1000})", parsed);
    PN::VisibleArea read;
    PN::FromValue(PN::Serial::MyConstValue(parsed), read);
    EXPECT_EQ(read.Begin(), 0);
    EXPECT_EQ(read.End(), 1000);
    EXPECT_EQ(read.FrameCount(), 1000);
}

} // namespace
