/*
 * Compares the MD5 functions with the md5sum tool, which must therefore be present where the tests
 * run.
 */
#include "Utils/MD5.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <random>

TEST(MD5, MatchesMd5sum)
{
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(3);
    std::string noise;
    for (int i = 0; i < 100000; ++i)
        noise += static_cast<char>(random());
    // The explicit length 10 keeps the bytes after the NUL.
    const std::string inputs[] = {"", "a", "abc", "message digest", std::string("nul\0inside", 10), noise};
    for (const auto& input : inputs) {
        const auto tool = PNTest::RunTool({"md5sum"}, input);
        ASSERT_EQ(tool.exitCode, 0);
        // The tool prints 32 hex digits, then a file name.
        const std::string expected = tool.out.substr(0, 32);
        EXPECT_EQ(PN::MD5HexDigest(input), expected) << input.size() << " bytes";
        EXPECT_EQ(PN::MD5Digest(input).size(), 16u);
    }
}
