// The rich-text reader: the text it shows, the formats of its runs, and its
// limits on hostile input.

#include "Utils/RtfReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(RtfReader, Text)
{
    struct Case {
        const char* name;
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"paragraphs", R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
        {"line and tab", R"({\rtf1 a\line b\tab c})", "a\nb\tc"},
        {"escaped braces", R"({\rtf1 \{x\}\\})", "{x}\\"},
        {"hex escape in cp1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93q\'94})", "café “q”"},
        {"unicode with fallback", R"({\rtf1\uc1 don\u8217?t})", "don’t"},
        {"negative unicode", R"({\rtf1 \u-4064?})", "\xef\x80\xa0"},
        {"unicode skipping two", R"({\rtf1\uc2 \u233\'65\'65x})", "éx"},
        {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "\xf0\x9f\x98\x80"},
        {"skipped destinations", R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\*\generator W;}{\info{\title T}}{\stylesheet{s}}Body})", "Body"},
        {"field result kept, instruction skipped", R"({\rtf1{\field{\*\fldinst HYPERLINK x}{\fldrslt link}}})", "link"},
        {"named punctuation", R"({\rtf1 \emdash\endash\lquote\rquote\ldblquote\rdblquote})", "—–‘’“”"},
        {"truncated", R"({\rtf1 half{\b bold)", "halfbold"},
        {"raw line ends ignored", "{\\rtf1 a\r\nb}", "ab"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PN::LooksLikeRtf(c.rtf)) << c.name;
        EXPECT_EQ(Utf8(PN::ReadRtf(c.rtf).text), c.text) << c.name;
    }
    EXPECT_FALSE(PN::LooksLikeRtf("plain {\\rtf"));
    EXPECT_TRUE(PN::LooksLikeRtf("\n {\\rtf1}"));
}

TEST(RtfReader, Formats)
{
    const PN::RtfDocument doc = PN::ReadRtf(
        R"({\rtf1{\fonttbl{\f0\fswiss Arial;}{\f1\froman Times New Roman;}}{\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
        R"(\f0 plain {\b\fs48 big}{\i\f1\cf1\highlight2 red}\plain tail})");
    struct Case {
        const char* text;
        int height;
        bool bold;
        bool italic;
        int32_t colour;
        int32_t background;
        const char* face;
    };
    const Case cases[] = {
        {"plain ", 240, false, false, -1, -1, "Arial"},
        {"big", 480, true, false, -1, -1, "Arial"},
        {"red", 240, false, true, 0xFF0000, 0x0000FF, "Times New Roman"},
        {"tail", 240, false, false, -1, -1, "Arial"},
    };
    ASSERT_EQ(doc.runs.size(), std::size(cases));
    for (size_t i = 0; i < doc.runs.size(); ++i) {
        const PN::RtfRun& r = doc.runs[i];
        const Case& c = cases[i];
        EXPECT_EQ(Utf8(doc.text.substr(r.start, r.length)), c.text) << c.text;
        EXPECT_EQ(r.heightTwips, c.height) << c.text;
        EXPECT_EQ(r.bold, c.bold) << c.text;
        EXPECT_EQ(r.italic, c.italic) << c.text;
        EXPECT_EQ(r.colour, c.colour) << c.text;
        EXPECT_EQ(r.background, c.background) << c.text;
        EXPECT_EQ(r.face, c.face) << c.text;
    }
}

TEST(RtfReader, HostileInputIsRefusedOrClamped)
{
    EXPECT_THROW(PN::ReadRtf("{\\rtf1 " + std::string(PN::kRtfMaxDepth + 5, '{')), PN::RtfError);
    EXPECT_NO_THROW(PN::ReadRtf("{\\rtf1 " + std::string(PN::kRtfMaxDepth - 5, '{')));
    // Numbers far out of range, colour indices past the table, a lone low surrogate.
    const PN::RtfDocument doc =
        PN::ReadRtf(R"({\rtf1\fs99999999999999999999 \cf-7\cb123456789012 a\u-9000?\u99999999999?b\'})");
    EXPECT_EQ(Utf8(doc.text), "a\xef\xbf\xbd\xef\xbf\xbf" "b");
    ASSERT_FALSE(doc.runs.empty());
    EXPECT_EQ(doc.runs[0].heightTwips, 240);
    EXPECT_EQ(doc.runs[0].colour, -1);
    EXPECT_EQ(doc.runs[0].background, -1);
}

} // namespace
