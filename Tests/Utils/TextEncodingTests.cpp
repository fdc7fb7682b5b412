/*
 * Checks the repair of broken UTF-8 and the conversions between UTF-8, UTF-16, Latin-1 and Mac
 * Roman. Expected results are either byte strings written out in case tables or the output of the
 * iconv tool, which Iconv runs on the same bytes, so those tests need iconv installed. Bytes
 * mostly go through Hex before they are compared, which keeps a failure message readable when the
 * text is not printable. NUL has a rule of its own in several tests: repair keeps it, while the
 * conversions end the text there.
 */
#include "Utils/TextEncoding.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <random>

using PNTest::RunTool;

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFFFD = "\xEF\xBF\xBD";

// Gives two digits and a space per byte, so "\xC3\xA9" becomes "c3 a9 ". NUL bytes show up too, as
// "00 ".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: with a signed char, 0xE9 would be negative and b >> 4
    // would index before the digits.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

// Byte b stands at index b - 1, 255 bytes in all; the comparison with UTF-32 below relies on that
// offset.
std::string AllBytesFromOne()
{
    std::string bytes;
    for (int b = 1; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// glibc's converter, the oracle for the code-page tables.
std::string Iconv(const char* from, const char* to, const std::string& bytes)
{
    const auto result = RunTool({"iconv", "-f", from, "-t", to}, bytes);
    // This does not stop the caller: after a failed run it goes on with whatever output there was,
    // and its own comparison decides.
    EXPECT_EQ(result.exitCode, 0) << from << " -> " << to;
    return result.out;
}

} // namespace

TEST(TextEncoding, RepairTurnsEachBadByteIntoAReplacementCharacter)
{
    // The repair works per byte, not per broken sequence: the truncated E2 82 gives two
    // replacement characters. Literals such as "A\x80" "B" are split because a hex escape takes in
    // all hex digits that follow, and B is one.
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"valid text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"empty", "", ""},
        {"stray continuation byte", "A\x80" "B", "A" + kFFFD + "B"},
        {"lone lead byte at the end", "x\xE2", "x" + kFFFD},
        {"truncated three-byte sequence", "\xE2\x82", Repeat(kFFFD, 2)},
        {"truncated four-byte sequence then ASCII", "\xF0\x9F\x8E" "z", Repeat(kFFFD, 3) + "z"},
        {"wrong continuation", "\xC3" "A", kFFFD + "A"},
        {"overlong two-byte C0", "\xC0\xAF", Repeat(kFFFD, 2)},
        {"overlong two-byte C1", "\xC1\xBF", Repeat(kFFFD, 2)},
        {"overlong three-byte", "\xE0\x80\xAF", Repeat(kFFFD, 3)},
        {"overlong three-byte, highest", "\xE0\x9F\xBF", Repeat(kFFFD, 3)},
        {"overlong four-byte", "\xF0\x80\x80\xAF", Repeat(kFFFD, 4)},
        {"overlong four-byte, highest", "\xF0\x8F\xBF\xBF", Repeat(kFFFD, 4)},
        {"high surrogate", "\xED\xA0\x80", Repeat(kFFFD, 3)},
        {"low surrogate", "\xED\xBF\xBF", Repeat(kFFFD, 3)},
        {"above U+10FFFF with F4", "\xF4\x90\x80\x80", Repeat(kFFFD, 4)},
        {"lead bytes F5 to FF", "\xF5\xF8\xFC\xFE\xFF", Repeat(kFFFD, 5)},
        {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"first after surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lowest three- and four-byte forms", "\xE0\xA0\x80\xF0\x90\x80\x80", "\xE0\xA0\x80\xF0\x90\x80\x80"},
        {"NUL is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        PN::MakeValidUTF8(text);
        EXPECT_EQ(Hex(text), Hex(c.out)) << c.what;
        EXPECT_EQ(PN::ValidUTF8(c.in), c.out) << c.what;
        // An input equal to its repaired form was well formed. IsValidUTF8 also refuses NUL, so
        // "a\0b" is well formed yet not valid; it is the case that tells the two functions apart.
        EXPECT_EQ(PN::IsValidUTF8(c.in), c.in == c.out && c.in.find('\0') == std::string::npos) << c.what;
        EXPECT_EQ(PN::IsWellFormedUTF8(c.in), c.in == c.out) << c.what;
    }
}

TEST(TextEncoding, RepairedNoiseIsAlwaysValidForIconv)
{
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string noise;
    // Values run from 1 to 127 or from 0x80 to 0xFF. Zero is left out, since IsValidUTF8 would
    // refuse it even after the repair.
    for (int i = 0; i < 20000; ++i) {
        // Mostly high bytes, so that lead and continuation bytes meet often.
        const unsigned b = random() % 4 == 0 ? 1 + random() % 127 : 0x80 + random() % 128;
        noise += static_cast<char>(b);
    }
    PN::MakeValidUTF8(noise);
    EXPECT_TRUE(PN::IsValidUTF8(noise));
    // iconv fails on malformed input, so exit code 0 together with unchanged output confirms the
    // repair independently of IsValidUTF8.
    const auto checked = RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-8"}, noise);
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.out, noise);
}

TEST(TextEncoding, ValidityAndC1Bytes)
{
    EXPECT_TRUE(PN::IsValidUTF8(""));
    EXPECT_FALSE(PN::IsValidUTF8(std::string("ab\0c", 4)));
    EXPECT_FALSE(PN::IsValidUTF8("caf\xE9"));
    EXPECT_FALSE(PN::HasC1ControlBytes(""));
    // E9, A0 and 7F all lie outside the C1 range 80 to 9F, the last two directly at its edges; the
    // next two checks take the ends of the range itself.
    EXPECT_FALSE(PN::HasC1ControlBytes("caf\xE9\xA0\x7F"));
    EXPECT_TRUE(PN::HasC1ControlBytes("x\x80"));
    EXPECT_TRUE(PN::HasC1ControlBytes("x\x9F"));
}

// Names shown to a person: stray bytes as \xHH, a backslash doubled, so that
// an escape in the text never reads like a stray byte.
TEST(TextEncoding, EscapedTextShowsStrayBytes)
{
    // The last but one case holds a real backslash followed by xFF. Its backslash is doubled,
    // which keeps it apart from the stray byte FF two cases earlier.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"take.wav", "take.wav"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"take\xFF.wav", "take\\xFF.wav"},
        {"caf\xE9\x80", "caf\\xE9\\x80"},
        {"take\\xFF.wav", "take\\\\xFF.wav"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::EscapedUTF8(c.in), c.out) << c.out;
}

TEST(TextEncoding, Latin1AndMacRomanMatchIconvOverAllBytes)
{
    struct Case {
        const char* iconvName;
        std::string (*toUTF8)(const std::string&);
        std::string (*fromUTF8)(const std::string&);
    } cases[] = {
        {"LATIN1", PN::Latin1ToUTF8, PN::UTF8ToLatin1},
        {"MACINTOSH", PN::MacRomanToUTF8, PN::UTF8ToMacRoman},
    };
    const std::string bytes = AllBytesFromOne(); // NUL would end the text
    for (const auto& c : cases) {
        const std::string expected = Iconv(c.iconvName, "UTF-8", bytes);
        const std::string utf8 = c.toUTF8(bytes);
        EXPECT_EQ(Hex(utf8), Hex(expected)) << c.iconvName;
        // Byte by byte through UTF-32 (four bytes each), so a wrong table entry names its byte.
        const std::string utf32 = Iconv(c.iconvName, "UTF-32BE", bytes);
        // UTF-32BE names its byte order, so iconv writes no byte order mark and the size is
        // exactly 4 * 255 = 1020. The loop below reads by offset and must not run on a shorter
        // result.
        ASSERT_EQ(utf32.size(), 4 * bytes.size()) << c.iconvName;
        for (int b = 1; b < 256; ++b) {
            const auto* p = reinterpret_cast<const uint8_t*>(utf32.data()) + 4 * (b - 1);
            // Most significant byte first: Latin-1 byte E9 arrives as 00 00 00 E9 and gives
            // U+00E9.
            const char32_t expectedCode = char32_t(p[0]) << 24 | char32_t(p[1]) << 16 | char32_t(p[2]) << 8 | p[3];
            const std::u16string wide = PN::UTF8ToWide(c.toUTF8(std::string(1, static_cast<char>(b))));
            // Each character of both code pages fits one UTF-16 unit. The check must stop the
            // test, because wide[0] is read next.
            ASSERT_EQ(wide.size(), 1u) << c.iconvName << " byte " << b;
            EXPECT_EQ(char32_t(wide[0]), expectedCode) << c.iconvName << " byte " << b;
        }
        // The way back is checked twice: with our own converter, and with iconv reading our UTF-8.
        EXPECT_EQ(Hex(c.fromUTF8(utf8)), Hex(bytes)) << c.iconvName;
        EXPECT_EQ(Hex(Iconv("UTF-8", c.iconvName, utf8)), Hex(bytes)) << c.iconvName;
        EXPECT_EQ(c.toUTF8(std::string(1, '\0')), "") << c.iconvName;
    }
}

TEST(TextEncoding, MissingCharactersBecomeQuestionMarks)
{
    // One question mark stands for a whole character, not for a byte: the three bytes of € give a
    // single "?".
    EXPECT_EQ(PN::UTF8ToLatin1("a\xE2\x82\xAC" "b\xC3\xA9"), "a?b\xE9"); // € is not in ISO-8859-1
    EXPECT_EQ(PN::UTF8ToMacRoman("\xE2\x82\xAC\xE4\xB8\xAD"), "\xDB?");  // € is, 中 is not
    EXPECT_EQ(PN::UTF8ToLatin1("x\xFFy"), "x?y");                        // U+FFFD is not either
}

TEST(TextEncoding, UTF16MatchesIconv)
{
    // Characters of one to four bytes. The two four-byte ones take a surrogate pair each, so the
    // text has 8 UTF-16 units and iconv must return 16 bytes.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBFz";
    const std::u16string wide = PN::UTF8ToWide(text);
    const std::string le = Iconv("UTF-8", "UTF-16LE", text);
    ASSERT_EQ(le.size(), wide.size() * 2);
    for (size_t i = 0; i < wide.size(); ++i)
        EXPECT_EQ(wide[i], static_cast<char16_t>(uint8_t(le[2 * i]) | uint8_t(le[2 * i + 1]) << 8)) << i;
    EXPECT_EQ(PN::WideToUTF8(wide), text);

    struct Case {
        const char* what;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"unpaired high surrogate", u"a\xD800" "b", "a" + kFFFD + "b"},
        {"unpaired low surrogate", u"\xDC00", kFFFD},
        {"high surrogate at the end", u"x\xDBFF", "x" + kFFFD},
        {"ends at NUL", std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(PN::WideToUTF8(c.in)), Hex(c.out)) << c.what;
    EXPECT_EQ(PN::UTF8ToWide("a\x80" "b"), u"a\xFFFD" "b");
    EXPECT_EQ(PN::UTF8ToWide(std::string("ab\0cd", 5)), u"ab");
    // Code page 1252 yields empty text in both directions, without an exception.
    EXPECT_EQ(PN::MultiByteToWide("abc", 1252), u"");
    EXPECT_EQ(PN::WideToMultiByte(u"abc", 1252), "");
}

TEST(TextEncoding, UnknownEightBitTextRule)
{
    // Valid UTF-8 wins in both functions. Otherwise DecodeUnknown8BitText goes by the presence of
    // a C1 byte, while DecodeMac8BitText reads Mac Roman either way: E9 alone becomes é in the
    // first and È in the second.
    struct Case {
        std::string in, wav, aiff;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},          // valid UTF-8 is kept
        {"caf\xE9", "caf\xC3\xA9", "caf\xC3\x88"},              // no C1 byte: ISO-8859-1 for WAV, È in Mac Roman
        {"caf\x8E", "caf\xC3\xA9", "caf\xC3\xA9"},              // C1 byte: Mac Roman
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN::DecodeUnknown8BitText(c.in), c.wav) << Hex(c.in);
        EXPECT_EQ(PN::DecodeMac8BitText(c.in), c.aiff) << Hex(c.in);
    }
}
