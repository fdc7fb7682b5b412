// The layout algebra: fixed and stretching children in lines and columns.

#include "OpenGL/OGLView.h"
#include "OpenGL/ViewPlacement.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Rect = std::array<int, 4>;
// Order is x, y, width, height, so one comparison checks a whole placement and a failure prints
// all four numbers.
Rect RectOf(const PN::OGLView& v) { return {v.X(), v.Y(), v.Width(), v.Height()}; }

TEST(ViewPlacement, LineCases)
{
    struct Case {
        const char* name;
        std::array<int, 3> flexibility;
        std::array<Rect, 3> expected;
    };
    // The children are 10, 20 and 30 wide in a line of 100, which leaves 40 spare. Without a
    // horizontal stretch (bit 1) the spare room stays at the left, so a starts at 40. A stretching
    // b becomes 20 + 40 = 60 wide. Each child gets the full height of 40, whatever its
    // flexibility.
    const Case cases[] = {
        {"none stretches: packed to the right", {0, 0, 0}, {{{40, 0, 10, 40}, {50, 0, 20, 40}, {70, 0, 30, 40}}}},
        {"the middle stretches", {0, 1, 0}, {{{0, 0, 10, 40}, {10, 0, 60, 40}, {70, 0, 30, 40}}}},
        {"only the rightmost of two stretches", {1, 1, 0}, {{{0, 0, 10, 40}, {10, 0, 60, 40}, {70, 0, 30, 40}}}},
        {"vertical stretch does not stretch a line", {2, 0, 0}, {{{40, 0, 10, 40}, {50, 0, 20, 40}, {70, 0, 30, 40}}}},
    };
    for (const Case& c : cases) {
        PN::OGLView a(0, 0, 10, 5), b(0, 0, 20, 5), d(0, 0, 30, 5);
        PN::ViewPlacement::V va(&a, c.flexibility[0]), vb(&b, c.flexibility[1]), vd(&d, c.flexibility[2]);
        // Lines grow by nesting: each new one takes the line so far and adds one child at its
        // right, so construction order is the order from left to right.
        PN::ViewPlacement::Line l1(va);
        PN::ViewPlacement::Line l2(l1, vb);
        PN::ViewPlacement::Line line(l2, vd);
        EXPECT_EQ(line.Width(), 60) << c.name;
        EXPECT_EQ(line.Height(), 5) << c.name;
        line.Place(0, 0, 100, 40);
        EXPECT_EQ(RectOf(a), c.expected[0]) << c.name;
        EXPECT_EQ(RectOf(b), c.expected[1]) << c.name;
        EXPECT_EQ(RectOf(d), c.expected[2]) << c.name;
        EXPECT_TRUE(a.NeedsDisplay() && b.NeedsDisplay() && d.NeedsDisplay()) << c.name;
    }
}

TEST(ViewPlacement, ColumnWithFixedTopOverStretchingView)
{
    PN::OGLView top(0, 0, 50, 20), wave(0, 0, 50, 1);
    PN::ViewPlacement::V vt(&top, 0), vw(&wave, 2);
    PN::ViewPlacement::Column c1(vt);
    PN::ViewPlacement::Column column(c1, vw);
    // y grows upwards while children are given from the top down. The fixed top keeps its 20 and
    // sits at 200 − 20 = 180, and the wave fills the 180 below it.
    column.Place(0, 0, 50, 200);
    EXPECT_EQ(RectOf(wave), (Rect{0, 0, 50, 180}));
    EXPECT_EQ(RectOf(top), (Rect{0, 180, 50, 20}));
}

TEST(ViewPlacement, ColumnWithViewsAboveAndBelowTheStretchingOne)
{
    PN::OGLView top(0, 0, 50, 20), wave(0, 0, 50, 1), bottom(0, 0, 50, 30);
    PN::ViewPlacement::V vt(&top, 0), vw(&wave, 3), vb(&bottom, 0);
    PN::ViewPlacement::Column c1(vt);
    PN::ViewPlacement::Column c2(c1, vw);
    PN::ViewPlacement::Column column(c2, vb);
    // Natural heights add up along a column: 20 + 1 + 30. When placed in 200, the wave gets 200 −
    // 20 − 30 = 150.
    EXPECT_EQ(column.Height(), 51);
    column.Place(0, 0, 50, 200);
    EXPECT_EQ(RectOf(bottom), (Rect{0, 0, 50, 30}));
    EXPECT_EQ(RectOf(wave), (Rect{0, 30, 50, 150}));
    EXPECT_EQ(RectOf(top), (Rect{0, 180, 50, 20}));
}

TEST(ViewPlacement, FlexibilityIsTheUnionOfTheChildren)
{
    PN::OGLView ruler(0, 0, 40, 20), wave(0, 0, 40, 10), meter(0, 0, 30, 100), status(0, 0, 100, 15);
    PN::ViewPlacement::V vr(&ruler, 1), vw(&wave, 3), vm(&meter, 0), vs(&status, 1);
    PN::ViewPlacement::Column c1(vr);
    PN::ViewPlacement::Column main(c1, vw);
    EXPECT_EQ(main.Flexibility(), 3);
    PN::ViewPlacement::Line l1(main);
    PN::ViewPlacement::Line row(l1, vm);
    EXPECT_EQ(row.Flexibility(), 3) << "a line holding a vertically stretching column stretches vertically";
    PN::ViewPlacement::Column o1(row);
    PN::ViewPlacement::Column outer(o1, vs);
    // Traced from outside in: status keeps 15 at the bottom, so the row gets y 15 and height 185.
    // The meter keeps its width of 30 at x 270, which leaves 270 for the inner column. There the
    // ruler takes the top 20, and the wave gets 185 − 20 = 165.
    outer.Place(0, 0, 300, 200);
    EXPECT_EQ(RectOf(status), (Rect{0, 0, 300, 15}));
    EXPECT_EQ(RectOf(meter), (Rect{270, 15, 30, 185}));
    EXPECT_EQ(RectOf(wave), (Rect{0, 15, 270, 165}));
    EXPECT_EQ(RectOf(ruler), (Rect{0, 180, 270, 20}));
}

TEST(ViewPlacement, NegativeSlackIsNotClamped)
{
    PN::OGLView fixed(0, 0, 80, 10), stretch(0, 0, 10, 10);
    PN::ViewPlacement::V vs(&stretch, 1), vf(&fixed, 0);
    PN::ViewPlacement::Line l1(vs);
    PN::ViewPlacement::Line line(l1, vf);
    // The fixed view wants 80 of the 50 available. It keeps its width and its right edge at 50, so
    // it starts at −30, and the stretching view is left with a width of 50 − 80 = −30.
    line.Place(0, 0, 50, 10);
    EXPECT_EQ(RectOf(fixed), (Rect{-30, 0, 80, 10}));
    EXPECT_EQ(RectOf(stretch), (Rect{0, 0, -30, 10}));
}

} // namespace
