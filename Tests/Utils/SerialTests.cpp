// JSON-shaped values: the views, the saved forms of native values, and JSON
// text checked against jq.

#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <sstream>

namespace {

using PN::Serial::Value;

// Lets a ParseError pass through to the caller, which the tests of refused numbers rely on.
Value Parsed(const std::string& text)
{
    Value value;
    PN::Serial::Parse(text, value);
    return value;
}

// The parse's notice on standard output, if any.
std::string NoticeOfParsing(const std::string& text, Value& value)
{
    // Googletest allows one capture of standard output at a time, so it has to be ended on the
    // throwing path too, or the next capture would abort the run.
    testing::internal::CaptureStdout();
    try {
        PN::Serial::Parse(text, value);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Printed when the strict parser gives up and the lenient one takes over. Tests compare it whole,
// so its absence proves that the strict parser accepted the text.
const char* const kNotice = "rapidjson failed parsing. Falling back to spirit.\n";

} // namespace

TEST(SerialJson, DocumentsRoundTrip)
{
    // The written form can differ from the text: spaces go, keys are sorted, "\/" loses its
    // backslash, and an integer too large for 64 bits becomes a real, so
    // 123456789012345678901234567890 comes out with 17 significant digits and a ".0".
    struct Case {
        const char* text;
        const char* written; // the compact form
    } cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-7", "-7"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"1.0", "1.0"},
        {"-0.25", "-0.25"},
        {"1e300", "1e+300"},
        {"2.5e-10", "2.5e-10"},
        {"0.0001", "0.0001"},
        {"123456789012345678901234567890", "123456789012345680000000000000.0"},
        {"\"\"", "\"\""},
        {"\"line\\nbreak\\ttab \\\"quoted\\\" back\\\\slash\"", "\"line\\nbreak\\ttab \\\"quoted\\\" back\\\\slash\""},
        {"\"\\u0000\\u001f\\u007f\"", "\"\\u0000\\u001f\\u007f\""},
        {"\"\\/\"", "\"/\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, [3, []]], {}]", "[1,[2,[3,[]]],{}]"},
        {"{\"b\": 1, \"a\": {\"z\": [], \"y\": null}}", "{\"a\":{\"y\":null,\"z\":[]},\"b\":1}"},
        {"{\"\": 0}", "{\"\":0}"},
    };
    for (const auto& c : cases) {
        Value value;
        EXPECT_EQ(NoticeOfParsing(c.text, value), "") << c.text;
        const std::string written = PN::Serial::ToJsonText(value);
        EXPECT_EQ(written, c.written) << c.text;
        EXPECT_EQ(Parsed(written), value) << c.text;
        // The type is checked apart from equality: 1.0 has to be written with its fraction so that
        // it is read back as a real and not as an integer.
        EXPECT_EQ(Parsed(written).Type(), value.Type()) << c.text;
    }
}

TEST(SerialJson, KindsOfNumbers)
{
    EXPECT_EQ(Parsed("5").Type(), PN::Serial::int_type);
    EXPECT_FALSE(Parsed("5").IsUnsigned());
    // The largest signed value is 9223372036854775807; this one is beyond it and fits only the
    // unsigned form, while 5 stays signed.
    EXPECT_TRUE(Parsed("18446744073709551615").IsUnsigned());
    EXPECT_EQ(Parsed("18446744073709551615").GetUInt64(), UINT64_MAX);
    EXPECT_EQ(Parsed("5.0").Type(), PN::Serial::real_type);
    // An integer can be read as a real without changing its stored type.
    EXPECT_EQ(Parsed("5").GetReal(), 5.0);
    EXPECT_EQ(Parsed("0.30000000000000004").GetReal(), 0.1 + 0.2);

    // Reals as the C library reads them (correctly rounded): zeros with any
    // exponent stay zero, and the extremes survive.
    const char* reals[] = {"0.0e-30", "0.00e-40", "0.0e-25", "-0.0e-30", "0e400", "0.0e30",
                           "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
                           "123456789012345678901234567890", "-9223372036854775809",
                           "0.1e1", "1E2", "12345678901234567890.5e-3"};
    for (const char* text : reals) {
        const PN::Serial::Value value = Parsed(text);
        ASSERT_EQ(value.Type(), PN::Serial::real_type) << text;
        const double expected = std::strtod(text, nullptr);
        EXPECT_EQ(value.GetReal(), expected) << text;
        // Comparing values is not enough here, because -0.0 equals 0.0; only the sign bit shows
        // that "-0.0e-30" kept its minus.
        EXPECT_EQ(std::signbit(value.GetReal()), std::signbit(expected)) << text;
    }
    // A nonzero number beyond the range of a double is refused rather than turned into infinity,
    // whereas "0e400" above is simply zero.
    EXPECT_THROW(Parsed("1e400"), PN::Serial::ParseError);
}

TEST(SerialJson, OutputEqualsJq)
{
    if (!PNTest::HaveTool("jq")) {
        GTEST_SKIP() << "jq is not installed";
    }
    // Keys in order, integers within 2^53 and reals with a fraction: where jq's
    // own number model (doubles) keeps what our values hold.
    const char* documents[] = {
        "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"text\"}}",
        "[0.1,0.30000000000000004,1.5e+300,2.5e-10,1e-05,0.0001,123.456,-7.25,9007199254740992]",
        "[1e+21,1.7976931348623157e+308,5e-324,1.5e+17]",
        "\"é😀 \\u0001 \\u001f \\u007f \\\" \\\\ / \\b\\f\\n\\r\\t\"",
        "[\"\\u00e9\\ud83d\\ude00\",\"\\u2028\\u2029\"]",
        "{\"\":[],\"nested\":[[[[{}]]]],\"x\":-0.5}",
        "   [ 1 , 2 ]   ",
    };
    for (const char* document : documents) {
        // The filter "." passes the document through and -c prints it compactly, followed by the
        // line feed that is added to our text below.
        const PNTest::ToolResult jq = PNTest::RunTool({"jq", "-c", "."}, document);
        ASSERT_EQ(jq.exitCode, 0) << document;
        EXPECT_EQ(PN::Serial::ToJsonText(Parsed(document)) + "\n", jq.out) << document;
    }
    // jq keeps keys in the input's order; ours are sorted, as jq -S sorts them.
    const char* unsorted = "{\"zeta\":1,\"alpha\":{\"m\":2,\"b\":3},\"é\":4,\"E\":5}";
    const PNTest::ToolResult sorted = PNTest::RunTool({"jq", "-cS", "."}, unsorted);
    // The document has keys at two levels, so sorting must reach nested objects, and "é" must come
    // after the ASCII keys.
    EXPECT_EQ(PN::Serial::ToJsonText(Parsed(unsorted)) + "\n", sorted.out);
}

TEST(SerialJson, CommentsAndTrailingCommasGoToTheLenientParser)
{
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"// a comment\n{\"a\": 1}", "{\"a\":1}"},
        {"{\"a\": /* inline */ 1}", "{\"a\":1}"},
        {"[1, 2, 3,]", "[1,2,3]"},
        {"{\"a\": [1,], \"b\": 2,}", "{\"a\":[1],\"b\":2}"},
        {"[+1, -2.5e1]", "[1,-25.0]"},
        {"/**/ [\"x\"] // end", "[\"x\"]"},
    };
    for (const auto& c : cases) {
        Value value;
        // The exact notice is required, so a strict parser that began to accept comments, trailing
        // commas or a leading plus would fail here even with the right value.
        EXPECT_EQ(NoticeOfParsing(c.text, value), kNotice) << c.text;
        EXPECT_EQ(PN::Serial::ToJsonText(value), c.written) << c.text;
    }
}

TEST(SerialJson, RepeatedKeyKeepsTheFirstValue)
{
    // The dropped value may be a whole tree. In the third case everything inside the second "a"
    // has to be skipped, and "d" must still land in the outer object. The last case starts with a
    // comment, so the lenient parser is held to the same rule.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"{\"a\": 1, \"a\": 2}", "{\"a\":1}"},
        {"{\"a\": [1], \"a\": [2, 3]}", "{\"a\":[1]}"},
        {"{\"a\": 1, \"a\": {\"b\": [1, {\"c\": 2}]}, \"d\": 4}", "{\"a\":1,\"d\":4}"},
        {"{\"a\": {\"x\": 1}, \"a\": {\"y\": 2}}", "{\"a\":{\"x\":1}}"},
        {"// lenient\n{\"a\": 1, \"a\": 2}", "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        Value value;
        // The notice differs between the cases and is not checked; the call serves to keep it out
        // of the test output.
        NoticeOfParsing(c.text, value);
        EXPECT_EQ(PN::Serial::ToJsonText(value), c.written) << c.text;
    }
}

TEST(SerialJson, UnicodeRoundTrips)
{
    const std::string text = "\xC3\xA9\xF0\x9F\x98\x80"; // é and U+1F600
    // The same two characters come as raw UTF-8, as escapes, and as upper-case escapes behind a
    // comment for the lenient parser. The pair D83D DE00 stands for 0x10000 + 0x3D * 0x400 + 0x200
    // = 0x1F600.
    for (const char* json : {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\\u00e9\\ud83d\\ude00\"", "// c\n\"\\u00E9\\uD83D\\uDE00\""}) {
        Value value;
        NoticeOfParsing(json, value);
        EXPECT_EQ(value.GetString(), text) << json;
        EXPECT_EQ(PN::Serial::ToJsonText(value), "\"" + text + "\"") << json;
    }
    // Bytes that are not UTF-8, from a file or from native code, come out repaired.
    EXPECT_EQ(Parsed("\"a\xFF" "b\"").GetString(), "a\xEF\xBF\xBD" "b");
    // The byte C0 never occurs in UTF-8. It enters through a native string here, so the written
    // text is where it must have become EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(PN::Serial::ToJsonText(Value(std::string("x\xC0y"))), "\"x\xEF\xBF\xBDy\"");
    // An unpaired surrogate escape becomes U+FFFD.
    Value lone;
    NoticeOfParsing("\"\\ud800x\"", lone);
    EXPECT_EQ(lone.GetString(), "\xEF\xBF\xBDx");
}

TEST(SerialJson, DeepNestingIsRefusedCleanly)
{
    // Deep enough that a parser recursing once per level without a limit could exhaust the stack.
    const int depth = 100000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    const std::string objects = [&] {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "{\"a\":";
        return s + "1" + std::string(depth, '}');
    }();
    // The last text is also unclosed, but the depth limit is passed long before its end, so
    // nesting must still be the reason given.
    for (const std::string& text : {arrays, "// lenient\n" + arrays, objects, std::string(depth, '[')}) {
        // A recognisable value, to show that a failed parse does not leave half a result behind.
        Value value(42);
        testing::internal::CaptureStdout();
        try {
            PN::Serial::Parse(text, value);
            ADD_FAILURE() << "accepted " << text.substr(0, 20);
        } catch (const PN::Serial::ParseError& e) {
            EXPECT_NE(e.Reason().find("nesting"), std::string::npos) << e.what();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, Value(42)) << "the value is untouched";
    }
    // The limit itself still parses.
    const std::string deepest = std::string(PN::Serial::kMaxDepth, '[') + std::string(PN::Serial::kMaxDepth, ']');
    // Exactly kMaxDepth levels must pass, which pins the limit from below.
    EXPECT_EQ(PN::Serial::ToJsonText(Parsed(deepest)), deepest);
}

TEST(SerialJson, BrokenTextIsAnError)
{
    const char* texts[] = {"", "   ", "[1,", "{\"a\" 1}", "[1] [2]", "tru", "\"open", "[1,,2]", "{,}", "/* open", "nul",
                           "[1e999]", "{\"a\":1}x", "\x01"};
    for (const char* text : texts) {
        Value value;
        // Swallows the fallback notice. EXPECT_THROW does not leave the loop when it fails, so the
        // capture is ended in either case.
        testing::internal::CaptureStdout();
        EXPECT_THROW(PN::Serial::Parse(text, value), PN::Serial::ParseError) << "\"" << text << "\"";
        testing::internal::GetCapturedStdout();
    }
    try {
        Value scratch;
        PN::Serial::ParseLenient("[1,\n  2,\n  x]", scratch);
        ADD_FAILURE() << "accepted x";
    } catch (const PN::Serial::ParseError& e) {
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Column(), 3);
    }
}

TEST(SerialJson, WritingGivesOneLinePerValueAndReadingTakesThemBack)
{
    // The line feed inside the string is written as the escape \n, so it does not break the rule
    // of one line per value.
    Value object = Parsed("{\"text\":\"two\\nlines\",\"n\":[1,2]}");
    std::ostringstream out;
    PN::Serial::Write(object, out);
    PN::Serial::Write(Value(3.25), out);
    EXPECT_EQ(out.str(), "{\"n\":[1,2],\"text\":\"two\\nlines\"}\n3.25\n");

    std::istringstream in(out.str());
    Value first, second, third;
    PN::Serial::Read(in, first);
    PN::Serial::Read(in, second);
    EXPECT_EQ(first, object);
    EXPECT_EQ(second, Value(3.25));
    // Both values have been consumed, and reading at the end of the stream is an error, not a null
    // value.
    EXPECT_THROW(PN::Serial::Read(in, third), PN::Serial::ParseError);
}

TEST(SerialValue, ViewsReadAndWrite)
{
    Value root;
    // The view writes through to root, which starts as null and becomes an object with the first
    // Member call.
    PN::Serial::MyValue v(root);
    v.Member("gain").Set(0.5);
    v.Member("count").Set(int64_t(7));
    v.Member("big").Set(uint64_t(5));
    v.Member("name").Set("node");
    v.Member("list").Set(std::vector<int>{3, 1});
    EXPECT_EQ(PN::Serial::ToJsonText(root), "{\"big\":5,\"count\":7,\"gain\":0.5,\"list\":[3,1],\"name\":\"node\"}");

    PN::Serial::MyConstValue c(root);
    double gain = 0;
    c.Member("gain").Get(gain);
    EXPECT_EQ(gain, 0.5);
    double fromInteger = 0;
    c.Member("count").Get(fromInteger);
    // The stored 7 is an integer, yet it can be read into a double. The failure table below shows
    // that a string or a bool gets no such conversion.
    EXPECT_EQ(fromInteger, 7.0);
    int64_t count = 0;
    EXPECT_TRUE(c.GetOptional("count", count));
    EXPECT_EQ(count, 7);
    int64_t untouched = 99;
    EXPECT_FALSE(c.GetOptional("absent", untouched));
    // An absent member leaves the caller's variable alone, so a default can be set beforehand.
    EXPECT_EQ(untouched, 99);
    std::string name;
    EXPECT_TRUE(c.TryGetString("name", name));
    EXPECT_EQ(name, "node");
    EXPECT_TRUE(c.HasMember("list"));
    // Asking a value that is not an object gives false, where Member would throw.
    EXPECT_FALSE(PN::Serial::MyConstValue(Value(1)).HasMember("list"));

    // The numbers in the messages are the value types, found type first: 0 is an object, 2 a
    // string, 3 a bool, 4 an integer and 5 a real. So reading "gain", a real, as a string gives "5
    // not 2". TryGetString also throws when the member exists with another type.
    struct Failure {
        std::function<void()> operation;
        const char* message;
    } failures[] = {
        {[&] { c.Member("absent"); }, "key not present in MyValue"},
        {[&] { c.Member("name").Member("x"); }, "value type is 2 not 0"},
        {[&] { std::string s; c.Member("gain").Get(s); }, "value type is 5 not 2"},
        {[&] { bool b; c.Member("count").Get(b); }, "value type is 4 not 3"},
        {[&] { std::string s; c.TryGetString("count", s); }, "value type is 4 not 2"},
        {[&] { PN::Serial::MyValue(root).Member("name").Member("x"); }, "value type is 2 not 0"},
    };
    for (const auto& f : failures) {
        try {
            f.operation();
            ADD_FAILURE() << "no error for " << f.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), f.message);
        }
    }

    PN::Serial::MyValue array(root);
    // Resizing replaces the object that root held with an array of nulls, so element 0 stays null
    // when only element 1 is set.
    array.SetArraySize(2);
    array.Element(1).Set(true);
    EXPECT_EQ(PN::Serial::ToJsonText(root), "[null,true]");
}
