/*
 * Checks what the logger hands to its sink: the time, location, thread, tag and text of a line,
 * the indentation of scopes, and the shortening of source paths. A test calls Capture() first,
 * which empties a shared list and installs a sink that appends to it, then logs and compares the
 * list with the expected lines. The time differs on every run, so AfterTime() checks its form and
 * cuts it off. Field widths and thread numbers last as long as the process, so the order of calls
 * within a test decides the expected text.
 */
#include "Utils/Logging.h"
#include "Support/Diagnostics.h"
#include "Support/Pattern.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each GoogleTest case runs in a process of its own (see pn_tests, and
// InProcessOfItsOwn for a run of the whole program), so the logger's widths
// and thread numbers start fresh in every test.
struct Captured {
    PN::LogLevel level;
    // The whole line with its time and without a newline at the end.
    std::string line;
};

// The sink captures nothing and reaches the list through this function. The list has no lock, so a
// test that logs from several threads must let them run one after another.
std::vector<Captured>& Lines()
{
    static std::vector<Captured> lines;
    return lines;
}

// Clearing first lets a test call this once per case and count its lines from index 0 each time.
void Capture()
{
    Lines().clear();
    PN::SetLogSink([](PN::LogLevel level, const std::string& line) { Lines().push_back({level, line}); });
}

// The pattern includes the space after the time: 10 characters of date, a space, 8 of clock, a dot
// and 6 digits make 26, and the space makes 27.
const PNTest::Pattern kTime(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )");

// The part of a line after the 26-character time and its space.
std::string AfterTime(const std::string& line)
{
    EXPECT_TRUE(kTime.Search(line)) << line;
    return line.substr(27);
}

} // namespace

TEST(Logging, TimeTextHas26Characters)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    const std::string time = PN::LogTimeText();
    EXPECT_EQ(time.size(), 26u);
    // The time text has no space at its end, but the pattern asks for one, so it is added here.
    EXPECT_TRUE(kTime.Search(time + " ")) << time;
}

TEST(Logging, TextSplitsIntoLines)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    // A newline ends a line and does not start another: "word\n" is one line, while "a\n\nb" keeps
    // the empty one in its middle. Empty text logs nothing at all.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"word\n", {"word"}},
        {"a\n\nb", {"a", "", "b"}},
        {"one", {"one"}},
        {"x\ny\n", {"x", "y"}},
    };
    for (const auto& c : cases) {
        Capture();
        PN::LogText(c.text, nullptr, 0, PN::LogLevel::Info);
        ASSERT_EQ(Lines().size(), c.lines.size()) << "text: " << c.text;
        // No case gives a location, so that field stays at width 0 and only its space precedes the
        // four blanks of the thread field.
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(AfterTime(Lines()[i].line), " " + std::string(4, ' ') + " [INFO]  " + c.lines[i])
                << "text: " << c.text << " line " << i;
    }
}

TEST(Logging, LocationFieldGrowsToWidestAndPads)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    Capture();
    PN::LogText("first", "A", 7, PN::LogLevel::Info);       // "A:7 " widens the field to 4
    PN::LogText("second", nullptr, 0, PN::LogLevel::Warn);  // padded to 4
    PN::LogText("third", "F", 0, PN::LogLevel::Error);      // file, no colon: "F "
    PN::LogText("fourth", nullptr, 12, PN::LogLevel::Debug); // ":12 "
    const std::string longFile(37, 'x');           // "xxx…:99 " = 41 characters
    // A level outside the named ones gets neither a tag nor blanks in its place, so the text
    // follows the thread field directly.
    PN::LogText("fifth", longFile.c_str(), 99, static_cast<PN::LogLevel>(7));
    // Without a location of its own, this line is still padded to the 41 characters that the line
    // before it reached.
    PN::LogText("sixth", nullptr, 0, PN::LogLevel::Fatal);
    ASSERT_EQ(Lines().size(), 6u);
    // The main thread has no number; its field is blank, four wide until a longer thread name is
    // logged.
    const std::string mainThread(4, ' ');
    EXPECT_EQ(AfterTime(Lines()[0].line), "A:7  " + mainThread + " [INFO]  first");
    EXPECT_EQ(AfterTime(Lines()[1].line), "     " + mainThread + " [WARN]  second");
    EXPECT_EQ(AfterTime(Lines()[2].line), "F    " + mainThread + " [ERROR] third");
    EXPECT_EQ(AfterTime(Lines()[3].line), ":12  " + mainThread + " [DEBUG] fourth");
    EXPECT_EQ(AfterTime(Lines()[4].line), longFile + ":99  " + mainThread + " fifth"); // level 7: no tag
    EXPECT_EQ(AfterTime(Lines()[5].line), std::string(41, ' ') + " " + mainThread + " [FATAL] sixth");
}

TEST(Logging, ThreadsAreNumberedInOrderOfFirstLine)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    Capture();
    // No location was logged, so the location field is empty and only its space shows.
    std::vector<std::string> expected;
    // Joining each thread before the next starts makes the order of first lines equal to the loop
    // order. Eleven threads are enough to pass from four characters (th_9) to five (th_10).
    for (int i = 1; i <= 11; ++i) {
        std::thread t([] { PN::LogText("hello", nullptr, 0, PN::LogLevel::Info); });
        t.join();
        expected.push_back("th_" + std::to_string(i));
    }
    PN::LogText("main", nullptr, 0, PN::LogLevel::Info);
    ASSERT_EQ(Lines().size(), 12u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(AfterTime(Lines()[i].line).substr(0, 6), " " + expected[i] + " ") << i;
    // th_10 and th_11 widen the thread field for every later line.
    EXPECT_EQ(AfterTime(Lines()[9].line).substr(0, 7), " th_10 ");
    EXPECT_EQ(AfterTime(Lines()[10].line).substr(0, 7), " th_11 ");
    // The main thread's blanks have grown from four to five, the width of th_10.
    EXPECT_EQ(AfterTime(Lines()[11].line), " " + std::string(5, ' ') + " [INFO]  main");
}

TEST(Logging, NestedScopesIndentByThreeSpacesEach)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    Capture();
    {
        // A scope logs one line when it is made and one when it ends, so the blocks here fix the
        // order of the closing braces.
        PN::ScopeLog outer("outer", nullptr, 0);
        {
            PN::ScopeLog inner("inner", nullptr, 0);
            PN::LogText("deep", nullptr, 0, PN::LogLevel::Info);
        }
    }
    std::vector<std::string> texts;
    // Cuts the empty location's space, the four of the thread field, its space and the eight of
    // the padded tag, 14 in all, so that only indentation and text remain.
    for (const auto& l : Lines())
        texts.push_back(AfterTime(l.line).substr(1 + 4 + 1 + 8));
    EXPECT_EQ(texts, (std::vector<std::string>{"{ outer", "   { inner", "      deep", "   } inner", "} outer"}));
}

TEST(Logging, ScopeWithThisNamesTheObject)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    Capture();
    int object = 0;
    { PN::ScopeLogWithThis scope("work", &object, nullptr, 0); }
    ASSERT_EQ(Lines().size(), 2u);
    // The address is written by a stream as a const void pointer, since the text form of a pointer
    // is up to the library.
    std::ostringstream address;
    address << static_cast<const void*>(&object);
    EXPECT_NE(Lines()[0].line.find("{ work, this: " + address.str()), std::string::npos);
}

TEST(Logging, MessageRecordsAndExceptions)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    Capture();
    PN::LogMessage().Warn().At("F.cpp", 3) << "n=" << 5;
    // No level is set here, so the line must arrive as Info; the null file must not disturb that.
    PN::LogMessage().At(nullptr, 9) << "kept default";
    PN::LogMessage().Error() << std::runtime_error("boom");
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[0].level, PN::LogLevel::Warn);
    EXPECT_NE(Lines()[0].line.find("F.cpp:3 "), std::string::npos);
    EXPECT_NE(Lines()[0].line.find("[WARN]  n=5"), std::string::npos);
    EXPECT_EQ(Lines()[1].level, PN::LogLevel::Info);
    // An exception is shown with its type in parentheses before its what() text.
    EXPECT_NE(Lines()[2].line.find("(std::runtime_error) boom"), std::string::npos);
}

TEST(Logging, PathsInsideTheSourceTreeAreShownRelative)
{
    if (!PNTest::InProcessOfItsOwn())
        return;
    // The tree's prefix goes together with the slash after it; a path outside the tree or already
    // relative comes back unchanged.
    EXPECT_EQ(PN::RelativeSourcePath(PN_SOURCE_DIR "/Sources/Engine/EffectsEngine.cpp"),
              "Sources/Engine/EffectsEngine.cpp");
    EXPECT_EQ(PN::RelativeSourcePath("/elsewhere/file.cpp"), "/elsewhere/file.cpp");
    EXPECT_EQ(PN::RelativeSourcePath("relative/file.cpp"), "relative/file.cpp");
}
