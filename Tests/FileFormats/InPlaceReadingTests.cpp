// Which files the registry reads where they lie, made at test time by sox,
// flac, lame, oggenc and ffmpeg: sample-by-sample codings and FLAC are,
// lossy codings, ADPCM and a pipe's FLAC stream are not. What is read in
// place gives what ffmpeg decodes from the file, and the same from any
// place, in any order and from two threads at once; cut short, it fails.
// Only so many files are held open at once.

#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

struct InPlaceFixture {
    const char* name;
    const char* extension;
    std::vector<std::string> tool; // "IN" and "OUT" stand for the paths; "OUT" may be standard output
    bool toStandardOutput;
    bool inPlace;
};

const InPlaceFixture kInPlaceFixtures[] = {
    {"16-bit WAV", "wav", {"sox", "IN", "-b", "16", "OUT"}, false, true},
    {"24-bit WAV", "wav", {"sox", "IN", "-b", "24", "OUT"}, false, true},
    {"float WAV", "wav", {"sox", "IN", "-e", "floating-point", "-b", "32", "OUT"}, false, true},
    {"u-law WAV", "wav", {"sox", "IN", "-e", "u-law", "OUT"}, false, true},
    {"24-bit AIFF", "aiff", {"sox", "IN", "-b", "24", "OUT"}, false, true},
    {"FLAC", "flac", {"flac", "-s", "-o", "OUT", "IN"}, false, true},
    // Counted at opening: no length in its header.
    {"FLAC from a pipe", "flac", {"ffmpeg", "-v", "error", "-nostdin", "-i", "IN", "-f", "flac", "-"}, true, false},
    {"IMA ADPCM WAV", "wav", {"sox", "IN", "-e", "ima-adpcm", "OUT"}, false, false},
    {"MP3", "mp3", {"lame", "--quiet", "-b", "192", "IN", "OUT"}, false, false},
    {"Ogg Vorbis", "ogg", {"oggenc", "-Q", "-o", "OUT", "IN"}, false, false},
    {"M4A AAC", "m4a", {"ffmpeg", "-v", "error", "-nostdin", "-i", "IN", "-c:a", "aac", "OUT"}, false, false},
};

class InPlaceReading : public testing::TestWithParam<InPlaceFixture> {
protected:
    void SetUp() override
    {
        PN::RegisterFileFormats();
        const InPlaceFixture& f = GetParam();
        if (!PNTest::HaveTool(f.tool.front()) || !PNTest::HaveTool("ffmpeg")) {
            GTEST_SKIP() << f.tool.front() << " and ffmpeg are needed";
        }
        const std::string source = folder_ / "source.wav";
        // Long enough that even its 8-bit form is more than a decoder reads at opening.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "6.37",
                                       "sine", "200-6000", "sine", "777", "gain", "-3"}),
                  "");
        path_ = folder_ / (std::string("made.") + f.extension);
        std::vector<std::string> argv;
        for (const std::string& a : f.tool)
            argv.push_back(a == "IN" ? source : a == "OUT" ? path_ : a);
        PNTest::ToolOptions options;
        options.quiet = true;
        if (f.toStandardOutput)
            options.outputFile = path_;
        ASSERT_EQ(PNTest::RunToolWith(argv, options).exitCode, 0) << f.name;
    }

    PNTest::ScratchFolder folder_;
    std::string path_;
};

TEST_P(InPlaceReading, LosslessFilesWithExactSeekingAreReadWhereTheyLie)
{
    const InPlaceFixture& f = GetParam();
    PN::ImportedFormat format;
    bool inPlace = !f.inPlace;
    PN::SoundDataPtr data = PN::OpenWithFileFormatsInPlace(path_, format, inPlace);
    ASSERT_TRUE(data) << f.name;
    EXPECT_EQ(inPlace, f.inPlace) << f.name;
    if (!inPlace)
        return;

    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(path_);
    const std::vector<float> sequential = PNTest::ReadAllFrames(*data);
    ASSERT_EQ(sequential.size(), theirs.size()) << "ffmpeg decodes another length";
    float worst = 0;
    for (size_t i = 0; i < theirs.size(); ++i)
        worst = std::max(worst, std::fabs(sequential[i] - theirs[i]));
    EXPECT_EQ(worst, 0.0f) << f.name << ": against ffmpeg's decoding";
    const PN::SampleTime frames = data->MaxFrameCount();
    // Blocks from the end backwards, then every channel alone, each from two
    // threads at once: every read seeks, and the readers share one decoder.
    constexpr PN::SampleTime kBlock = 5000;
    auto readBackwards = [&] {
        std::vector<float> all(theirs.size());
        for (PN::SampleTime at = (frames - 1) / kBlock * kBlock; at >= 0; at -= kBlock) {
            const PN::SampleTime n = std::min(kBlock, frames - at);
            if (data->GetSamples(all.data() + at * 2, at, n) != n)
                return std::vector<float>{};
        }
        return all;
    };
    auto readChannels = [&] {
        std::vector<float> all(theirs.size());
        std::vector<float> one(static_cast<size_t>(kBlock));
        for (PN::SampleTime at = 0; at < frames; at += kBlock)
            for (int c = 0; c < 2; ++c) {
                const PN::SampleTime n = std::min(kBlock, frames - at);
                if (data->GetSamplesForChannel(c, one.data(), at, n) != n)
                    return std::vector<float>{};
                for (PN::SampleTime i = 0; i < n; ++i)
                    all[static_cast<size_t>((at + i) * 2 + c)] = one[static_cast<size_t>(i)];
            }
        return all;
    };
    std::vector<float> backwards, channels, backwardsToo, channelsToo;
    std::thread first([&] {
        backwards = readBackwards();
        channels = readChannels();
    });
    std::thread second([&] {
        channelsToo = readChannels();
        backwardsToo = readBackwards();
    });
    first.join();
    second.join();
    for (const auto* read : {&backwards, &channels, &backwardsToo, &channelsToo})
        EXPECT_TRUE(*read == sequential) << f.name << ": a read differs from the sequential one";
}

// Only the files read in place can be cut short under a reader.
class InPlaceCutShort : public InPlaceReading {};

TEST_P(InPlaceCutShort, AFileCutShortIsAnErrorThatNamesIt)
{
    const InPlaceFixture& f = GetParam();
    PN::ImportedFormat format;
    bool inPlace = false;
    PN::SoundDataPtr data = PN::OpenWithFileFormatsInPlace(path_, format, inPlace);
    ASSERT_TRUE(data);
    ASSERT_TRUE(inPlace) << f.name << " is not read in place";
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    // The end lies beyond anything a decoder buffered at opening.
    std::vector<float> block(2 * 4096);
    try {
        data->GetSamples(block.data(), data->MaxFrameCount() - 4096, 4096);
        ADD_FAILURE() << f.name << ": the read of a cut file succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
    }
}

// Every file read in place holds a descriptor: past a bound, files are read
// as before (to be copied), and a data released makes room again.
TEST(InPlaceBudget, PastABoundFilesAreOpenedToBeCopied)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string path = folder / "short.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "0.01", "sine", "440"}),
        "");
    std::vector<PN::SoundDataPtr> held;
    bool inPlace = true;
    while (inPlace && held.size() < 2000) {
        PN::ImportedFormat format;
        held.push_back(PN::OpenWithFileFormatsInPlace(path, format, inPlace));
        ASSERT_TRUE(held.back());
    }
    ASSERT_FALSE(inPlace) << "no bound within " << held.size() << " files";
    EXPECT_GT(held.size(), 100u) << "the bound is too tight to help a script";
    held.pop_back();
    held.erase(held.begin());
    PN::ImportedFormat format;
    EXPECT_TRUE(PN::OpenWithFileFormatsInPlace(path, format, inPlace));
    EXPECT_TRUE(inPlace) << "releasing one made no room";
}

std::string FixtureName(const testing::TestParamInfo<InPlaceFixture>& info)
{
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<InPlaceFixture> ReadInPlace()
{
    std::vector<InPlaceFixture> fixtures;
    std::copy_if(std::begin(kInPlaceFixtures), std::end(kInPlaceFixtures), std::back_inserter(fixtures),
                 [](const InPlaceFixture& f) { return f.inPlace; });
    return fixtures;
}

INSTANTIATE_TEST_SUITE_P(ToolFixtures, InPlaceReading, testing::ValuesIn(kInPlaceFixtures), FixtureName);
INSTANTIATE_TEST_SUITE_P(ToolFixtures, InPlaceCutShort, testing::ValuesIn(ReadInPlace()), FixtureName);

} // namespace
