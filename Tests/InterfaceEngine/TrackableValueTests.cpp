// Observable values: every assignment notifies, editors notify once at most,
// copies of a handle share the value and its observers.

#include "Utils/TrackableValue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks a handle to an observable value: who is notified, how often, and with what. Observers
// append to a list or raise a counter, and the tests compare these with the assignments made
// through Set or through an Editor. The editor groups several writes into one notification that
// goes out when it is destroyed. Point gives it a value with a member to write through, and its
// equality lets the observed copy be compared with the stored one.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// There is no comparison with the old value, so observers can be called without a change and must
// cope with that.
TEST(TrackableValue, SettingAnEqualValueStillNotifiesOnce)
{
    PN::TrackableValue<int> value(5);
    std::vector<int> seen;
    value.Observe([&](const int& v) { seen.push_back(v); });
    value.Set(5);
    value.Set(6);
    EXPECT_EQ(seen, (std::vector<int>{5, 6}));
    EXPECT_EQ(*value, 6);
}

// The argument comes straight from the value being assigned, and the observer must still find all
// three elements.
TEST(TrackableValue, SettingTheStoredValueItselfNotifies)
{
    PN::TrackableValue<std::vector<int>> value({1, 2, 3});
    int fired = 0;
    value.Observe([&](const std::vector<int>& v) {
        ++fired;
        EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
    });
    value.Set(value.Get());
    EXPECT_EQ(fired, 1);
}

// Three writes of 10 take x from 1 to 31 and still notify once; reading through Peek does not
// count as a write.
TEST(TrackableValue, EditorFiresOnceOrNotAtAll)
{
    struct Case {
        const char* name;
        int writes;
        int expectedFires;
    };
    const Case cases[] = {{"reads only", 0, 0}, {"one write", 1, 1}, {"three writes", 3, 1}};
    for (const Case& c : cases) {
        PN::TrackableValue<Point> value(Point{1, 2});
        int fired = 0;
        Point last;
        value.Observe([&](const Point& p) {
            ++fired;
            last = p;
        });
        {
            // The inner scope matters, because the notification leaves with the editor's
            // destruction.
            PN::TrackableValue<Point>::Editor editor(value);
            EXPECT_EQ(editor.Peek().x, 1) << c.name;
            for (int i = 0; i < c.writes; ++i)
                editor->x += 10;
            EXPECT_EQ(fired, 0) << c.name << ": nothing is told before the editor ends";
        }
        EXPECT_EQ(fired, c.expectedFires) << c.name;
        EXPECT_EQ(value->x, 1 + 10 * c.writes) << c.name;
        if (c.expectedFires) {
            EXPECT_EQ(last, *value) << c.name;
        }
    }
}

// Handles compare by the value they share, not by content: the temporary also holds 8, as a does
// at that point, and is still a different value.
TEST(TrackableValue, CopiesShareValueAndObservers)
{
    PN::TrackableValue<int> a(1);
    PN::TrackableValue<int> b = a;
    std::vector<int> seenByA, seenByB;
    a.Observe([&](const int& v) { seenByA.push_back(v); });
    b.Observe([&](const int& v) { seenByB.push_back(v); });
    b.Set(7);
    EXPECT_EQ(*a, 7);
    a.Set(8);
    EXPECT_EQ(*b, 8);
    EXPECT_EQ(seenByA, (std::vector<int>{7, 8}));
    EXPECT_EQ(seenByB, (std::vector<int>{7, 8}));
    EXPECT_TRUE(SameValue(a, b));
    EXPECT_FALSE(SameValue(a, PN::TrackableValue<int>(8)));
}

TEST(TrackableValue, ObserversRunInConnectionOrderAndCanDisconnect)
{
    PN::TrackableValue<int> value;
    std::vector<char> order;
    auto first = value.Observe([&](const int&) { order.push_back('a'); });
    // The returned connection is dropped here and the observer stays connected, so ending an
    // observation takes an explicit disconnect.
    value.Observe([&](const int&) { order.push_back('b'); });
    value.Set(1);
    first.disconnect();
    value.Set(2);
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'b'}));
}

} // namespace
