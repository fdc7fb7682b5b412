// The rich-text reader: the text it shows, the formats of its runs, and its
// limits on hostile input.

#include "Utils/RtfReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RtfReader, Text)
{
    struct Case {
        const char* name;
        const char* rtf;
        const char32_t* text;
    };
    const Case cases[] = {
        {"paragraphs", R"({\rtf1\ansi Hello\par World})", U"Hello\nWorld"},
        {"line and tab", R"({\rtf1 a\line b\tab c})", U"a\nb\tc"},
        {"escaped braces", R"({\rtf1 \{x\}\\})", U"{x}\\"},
        {"hex escape in cp1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93q\'94})", U"café “q”"},
        {"unicode with fallback", R"({\rtf1\uc1 don\u8217?t})", U"don’t"},
        {"negative unicode", R"({\rtf1 \u-4064?})", U"\U0000F020"},
        {"unicode skipping two", R"({\rtf1\uc2 \u233\'65\'65x})", U"éx"},
        {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", U"\U0001F600"},
        {"skipped destinations", R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\*\generator W;}{\info{\title T}}{\stylesheet{s}}Body})", U"Body"},
        {"field result kept, instruction skipped", R"({\rtf1{\field{\*\fldinst HYPERLINK x}{\fldrslt link}}})", U"link"},
        {"named punctuation", R"({\rtf1 \emdash\endash\lquote\rquote\ldblquote\rdblquote})", U"—–‘’“”"},
        {"truncated", R"({\rtf1 half{\b bold)", U"halfbold"},
        {"raw line ends ignored", "{\\rtf1 a\r\nb}", U"ab"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PN::LooksLikeRtf(c.rtf)) << c.name;
        EXPECT_EQ(PN::ReadRtf(c.rtf).text, c.text) << c.name;
    }
    // The signature may follow white space but no other text.
    EXPECT_FALSE(PN::LooksLikeRtf("plain {\\rtf"));
    EXPECT_TRUE(PN::LooksLikeRtf("\n {\\rtf1}"));
}

TEST(RtfReader, Formats)
{
    // The colour table opens with an empty entry 0, so \cf1 is red and \highlight2 is blue. Sizes
    // are given in half points and reported in twips, 20 to the point: \fs48 is 24 points, or 480.
    // Closing a group restores the format from before it, which is why "red" is neither bold nor
    // large.
    const PN::RtfDocument doc = PN::ReadRtf(
        R"({\rtf1{\fonttbl{\f0\fswiss Arial;}{\f1\froman Times New Roman;}}{\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
        R"(\f0 plain {\b\fs48 big}{\i\f1\cf1\highlight2 red}\plain tail})");
    struct Case {
        const char32_t* text;
        int height;
        bool bold;
        bool italic;
        int32_t colour;
        int32_t background;
        const char* face;
    };
    const Case cases[] = {
        {U"plain ", 240, false, false, -1, -1, "Arial"},
        {U"big", 480, true, false, -1, -1, "Arial"},
        {U"red", 240, false, true, 0xFF0000, 0x0000FF, "Times New Roman"},
        {U"tail", 240, false, false, -1, -1, "Arial"},
    };
    // Fatal on a mismatch, because the loop uses the index of a run to pick its case.
    ASSERT_EQ(doc.runs.size(), std::size(cases));
    for (size_t i = 0; i < doc.runs.size(); ++i) {
        const PN::RtfRun& r = doc.runs[i];
        const Case& c = cases[i];
        EXPECT_EQ(doc.text.substr(r.start, r.length), c.text) << i;
        EXPECT_EQ(r.heightTwips, c.height) << i;
        EXPECT_EQ(r.bold, c.bold) << i;
        EXPECT_EQ(r.italic, c.italic) << i;
        EXPECT_EQ(r.colour, c.colour) << i;
        EXPECT_EQ(r.background, c.background) << i;
        EXPECT_EQ(r.face, c.face) << i;
    }
}

TEST(RtfReader, HostileInputIsRefusedOrClamped)
{
    EXPECT_THROW(PN::ReadRtf("{\\rtf1 " + std::string(PN::kRtfMaxDepth + 5, '{')), PN::RtfError);
    // The groups are still open at the end of the text, which is accepted; only the depth is
    // refused.
    EXPECT_NO_THROW(PN::ReadRtf("{\\rtf1 " + std::string(PN::kRtfMaxDepth - 5, '{')));
    // Numbers far out of range, colour indices past the table, a lone low surrogate.
    const PN::RtfDocument doc =
        PN::ReadRtf(R"({\rtf1\fs99999999999999999999 \cf-7\cb123456789012 a\u-9000?\u99999999999?b\'})");
    // -9000 + 65536 is DCD8, a low surrogate without its partner, and becomes U+FFFD. The
    // oversized number comes out as U+FFFF, and the hex escape without digits adds nothing.
    EXPECT_EQ(doc.text, U"a\uFFFD\uFFFF" U"b");
    ASSERT_FALSE(doc.runs.empty());
    // The absurd size leaves the default height, and the colour indices outside the table leave no
    // colour.
    EXPECT_EQ(doc.runs[0].heightTwips, 240);
    EXPECT_EQ(doc.runs[0].colour, -1);
    EXPECT_EQ(doc.runs[0].background, -1);
}

} // namespace
