/*
 * Checks the Base64 functions on known pairs, on loosely formatted text and on text that must be
 * refused. The pairs run both ways, while a longer round trip starts from the encoder's own
 * output, breaks it into lines and decodes it. Refusal means std::invalid_argument, not a partial
 * result.
 */
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

TEST(Base64, RFC4648Vectors)
{
    // The last two rows reach + and /; they give their length because a zero byte would end a
    // plain literal.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN::Base64Encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(PN::Base64Decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, WrappedAndUnpaddedTextDecodes)
{
    // A fixed seed repeats the same 200 bytes: 268 characters, so four lines of 64 and one of 12.
    std::mt19937 random(7);
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += static_cast<char>(random());
    const std::string text = PN::Base64Encode(bytes);
    // Wrapped as PEM and MIME wrap it, with either line end.
    for (const char* lineEnd : {"\n", "\r\n"}) {
        std::string wrapped;
        for (size_t i = 0; i < text.size(); i += 64)
            wrapped += text.substr(i, 64) + lineEnd;
        EXPECT_EQ(PN::Base64Decode(wrapped), bytes) << "line end " << (lineEnd[1] ? "CRLF" : "LF");
    }
    EXPECT_EQ(PN::Base64Decode("Zm9v\nYg"), "foob");
    EXPECT_EQ(PN::Base64Decode("Zm9vYmE"), "fooba");
    EXPECT_EQ(PN::Base64Decode(" Zm9v YmFy \t\n"), "foobar");
    EXPECT_EQ(PN::Base64Decode("Zg==\n"), "f");
}

TEST(Base64, BadTextIsReported)
{
    const char* bad[] = {
        "Zm9v!mFy",   // outside the alphabet
        "Zm9v-_",     // the URL-safe alphabet is another encoding
        "Zg==Zm9v",   // data after the padding
        "Zm9vY",      // a single character cannot end the data
        "Z",
    };
    for (const char* text : bad)
        EXPECT_THROW(PN::Base64Decode(text), std::invalid_argument) << text;
}
