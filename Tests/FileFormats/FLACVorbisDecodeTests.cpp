// FLAC and Ogg Vorbis files made by flac and oggenc from WAV files sox made:
// FLAC decodes bit-exactly like its WAV, Ogg Vorbis to the length oggdec
// gives (a chained file to the sum of its links).

#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/ReadDamage.h"
#include "SoundFile/ReadSoundFile.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using Codec = PN::FormatSettings::Codec;

namespace {

struct Link {
    double seconds;
    const char* tone;
};

struct FLACVorbisFixture {
    const char* name;
    const char* extension;
    int channels;
    int rate;
    int bitDepth;        // of the WAV the file is made from
    std::vector<Link> links; // one file per link, concatenated (Ogg chains)
    int importedBits;
    Codec codec;
    // oggdec (vorbisfile) skips a chain's first link when it is short.
    bool oggdecAgrees = true;
};

const FLACVorbisFixture kFLACVorbisFixtures[] = {
    {"FLAC 16-bit stereo", "flac", 2, 44100, 16, {{1.3, "100-9000"}}, 16, Codec::none},
    {"FLAC 24-bit stereo", "flac", 2, 96000, 24, {{0.7, "50-20000"}}, 24, Codec::none},
    {"FLAC 8-bit mono", "flac", 1, 8000, 8, {{0.9, "300-3000"}}, 8, Codec::none},
    {"FLAC 32-bit six channels", "flac", 6, 48000, 32, {{0.4, "100-9000"}}, 32, Codec::none},
    {"Ogg Vorbis stereo", "ogg", 2, 44100, 16, {{1.3, "100-9000"}}, 16, Codec::vorbis},
    {"Ogg Vorbis mono", "ogg", 1, 22050, 16, {{0.77, "200-5000"}}, 16, Codec::vorbis},
    {"Ogg Vorbis chained", "ogg", 2, 44100, 16, {{1.5, "100-9000"}, {0.61, "3000-200"}, {0.3, "440"}}, 16,
     Codec::vorbis},
    {"Ogg Vorbis chained, short first link", "ogg", 2, 44100, 16, {{0.61, "100-9000"}, {1.07, "3000-200"}}, 16,
     Codec::vorbis, false},
};

void PrintTo(const FLACVorbisFixture& f, std::ostream* out)
{
    *out << f.name;
}

class FLACVorbisDecode : public testing::TestWithParam<FLACVorbisFixture> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }

    std::string Wav(const FLACVorbisFixture& f, const Link& link, int index)
    {
        const std::string path = folder_ / ("in" + std::to_string(index) + ".wav");
        std::vector<std::string> argv = {"sox", "-D", "-n", "-r", std::to_string(f.rate), "-c",
                                         std::to_string(f.channels), "-b", std::to_string(f.bitDepth),
                                         path, "synth", std::to_string(link.seconds), "sine", link.tone,
                                         "sine", "1234", "gain", "-1"};
        if (f.channels > 1) {
            argv.push_back("remix");
            for (int c = 0; c < f.channels; ++c)
                argv.push_back("1v" + std::to_string(1.0 - 0.1 * c));
        }
        EXPECT_EQ(PNTest::MakeFixture(argv), "") << "sox could not make the file";
        return path;
    }

    // The coded file and the WAV files it was made from. Links get serial
    // numbers of their own: oggenc's own choice repeats within a second, and a
    // repeated serial number is no chain.
    std::string Make(const FLACVorbisFixture& f, std::vector<std::string>& wavs)
    {
        const std::string path = folder_ / (std::string("coded.") + f.extension);
        std::string joined;
        for (size_t i = 0; i < f.links.size(); ++i) {
            wavs.push_back(Wav(f, f.links[i], int(i)));
            const std::string part = folder_ / ("part" + std::to_string(i) + "." + f.extension);
            const std::vector<std::string> argv =
                f.codec == Codec::vorbis
                    ? std::vector<std::string>{"oggenc", "-Q", "-q", "4", "-s", std::to_string(1000 + i), "-o", part,
                                             wavs.back()}
                    : std::vector<std::string>{"flac", "-s", "-f", "-o", part, wavs.back()};
            EXPECT_EQ(PNTest::MakeFixture(argv), "") << argv[0] << " could not code the file";
            joined += PNTest::ReadFile(part);
        }
        PNTest::WriteFile(path, joined);
        return path;
    }

    PNTest::ScratchFolder folder_;
};

TEST_P(FLACVorbisDecode, DecodesLikeTheSource)
{
    const FLACVorbisFixture& f = GetParam();
    std::vector<std::string> wavs;
    const std::string path = Make(f, wavs);
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChannelCount(), f.channels);
    EXPECT_EQ(data->FrameRate(), f.rate);
    EXPECT_EQ(format.bitDepth, f.importedBits);
    EXPECT_EQ(format.codec, static_cast<int>(f.codec));

    long long sourceFrames = 0;
    for (const std::string& wav : wavs)
        sourceFrames += PNTest::SoxInfoOf(wav).samples;
    EXPECT_EQ(data->MaxFrameCount(), sourceFrames);
    const std::vector<float> ours = PNTest::ReadAllFrames(*data, 1000);
    ASSERT_EQ(ours.size(), size_t(sourceFrames) * size_t(f.channels));

    if (f.codec == Codec::vorbis) {
        // oggdec's length; the samples close to the source's.
        const std::string decoded = folder_ / "oggdec.wav";
        ASSERT_EQ(PNTest::RunToolQuietly({"oggdec", "-Q", "-o", decoded, path}).exitCode, 0);
        if (f.oggdecAgrees) {
            EXPECT_EQ(PNTest::SoxInfoOf(decoded).samples, sourceFrames);
        }
        std::vector<float> source;
        for (const std::string& wav : wavs) {
            const std::vector<float> part = PNTest::DecodeWithFFmpeg(wav);
            source.insert(source.end(), part.begin(), part.end());
        }
        ASSERT_EQ(source.size(), ours.size());
        double noise = 0, signal = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            noise += (ours[i] - source[i]) * (ours[i] - source[i]);
            signal += source[i] * source[i];
        }
        EXPECT_GT(10 * std::log10(signal / noise), 15) << "signal to noise against the source, dB";
        return;
    }
    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(wavs[0]);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "first at sample " << first << ": " << ours[first] << " against " << theirs[first];
}

// A range before the last one read seeks back and gives the frames of a
// reading from the start, across the links of a chained file too.
TEST_P(FLACVorbisDecode, RandomAccessMatchesSequentialReading)
{
    const FLACVorbisFixture& f = GetParam();
    std::vector<std::string> wavs;
    PN::SoundDataPtr data = PN::ReadSoundFile(Make(f, wavs));
    const std::vector<float> all = PNTest::ReadAllFrames(*data, 1000);
    const PN::SampleTime frames = data->MaxFrameCount();
    const size_t channels = static_cast<size_t>(f.channels);
    struct Read {
        PN::SampleTime first, count;
    } reads[] = {{frames - 700, 500}, {1234, 999}, {0, 77}, {frames / 2, frames / 3}, {frames - 1, 1}};
    for (const Read& r : reads) {
        std::vector<float> got(static_cast<size_t>(r.count) * channels, -9.0f);
        ASSERT_EQ(data->GetSamples(got.data(), r.first, r.count), r.count);
        const auto expected = all.begin() + static_cast<long>(static_cast<size_t>(r.first) * channels);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected)) << "frames " << r.first << " + " << r.count;
    }
}

INSTANTIATE_TEST_SUITE_P(ToolFixtures, FLACVorbisDecode, testing::ValuesIn(kFLACVorbisFixtures), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

std::string MakeWithTool(PNTest::ScratchFolder& folder, const std::string& name, int channels, double seconds,
                         const std::vector<std::string>& coder)
{
    const std::string wav = folder / (name + ".wav"), coded = folder / name;
    EXPECT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16", wav,
                                   "synth", std::to_string(seconds), "sine", "300-3000"}),
              "");
    std::vector<std::string> argv = coder;
    argv.insert(argv.end(), {"-o", coded, wav});
    EXPECT_EQ(PNTest::MakeFixture(argv), "") << argv[0];
    return coded;
}

// A later link with more channels than the first gives up the extra ones
// (it used to write past the buffer); one with fewer is filled with silence.
TEST(VorbisChain, LinksWithOtherChannelCountsKeepTheFirstLinksLayout)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string mono = MakeWithTool(folder, "mono.ogg", 1, 1.0, {"oggenc", "-Q", "-s", "1"});
    const std::string stereo = MakeWithTool(folder, "stereo.ogg", 2, 1.0, {"oggenc", "-Q", "-s", "2"});
    struct Case {
        const char* name;
        std::vector<std::string> links;
        int channels;
    } cases[] = {{"mono then stereo", {mono, stereo}, 1}, {"stereo then mono", {stereo, mono}, 2}};
    for (const Case& c : cases) {
        const std::string path = folder / "chain.ogg";
        PNTest::WriteFile(path, PNTest::ReadFile(c.links[0]) + PNTest::ReadFile(c.links[1]));
        PN::SoundDataPtr data = PN::ReadSoundFile(path);
        ASSERT_EQ(data->ChannelCount(), c.channels) << c.name;
        EXPECT_EQ(data->MaxFrameCount(), 88200) << c.name;
        const std::vector<float> all = PNTest::ReadAllFrames(*data, 777);
        ASSERT_EQ(all.size(), 88200u * size_t(c.channels)) << c.name;
        if (c.channels == 2) {
            float second = 0;
            for (size_t f = 44100; f < 88200; ++f)
                second = std::max(second, std::fabs(all[2 * f + 1]));
            EXPECT_EQ(second, 0.0f) << c.name << ": the mono link's missing channel";
        }
    }
}

// Where the second audio frame of a FLAC file starts: its sync code (0xFFF8)
// after the first frame's.
size_t FirstFrameEnd(const std::string& flac)
{
    const std::string sync("\xFF\xF8", 2);
    const size_t first = flac.find(sync, flac.find("fLaC") + 42);
    return flac.find(sync, first + 2);
}

// What `flac -d -F` recovers from the file: interleaved 16-bit samples.
std::vector<int16_t> FlacRecovers(PNTest::ScratchFolder& folder, const std::string& path)
{
    const std::string raw = folder / "recovered.raw";
    PNTest::RunToolQuietly({"flac", "-s", "-d", "-F", "-f", "--force-raw-format", "--endian=little",
                            "--sign=signed", "-o", raw, path});
    const std::string bytes = PNTest::ReadFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The damage reports go back to the standard error when a case ends.
struct FLACDamageHookReset {
    ~FLACDamageHookReset() { PN::SetReadDamageHook({}); }
};

// A damaged or cut FLAC file opens with every frame that can be decoded and
// lost frames as silence, as `flac -d -F` recovers it, and the damage is
// reported once.
TEST(FLACDamage, DamagedFilesKeepWhatFlacRecovers)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string good = PNTest::ReadFile(MakeWithTool(folder, "good.flac", 2, 3.0, {"flac", "-s"}));
    std::string flipped = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 8; ++i)
        flipped[i] = static_cast<char>(~flipped[i]);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"8 bytes flipped in the middle", flipped},
        {"bytes overwritten in the middle", good.substr(0, good.size() / 2) + std::string(2000, '\x55') +
                                                good.substr(good.size() / 2 + 2000)},
        {"cut in the middle of a frame", good.substr(0, good.size() * 2 / 3)},
        {"cut after the first frame", good.substr(0, FirstFrameEnd(good))},
    };
    for (const Case& c : cases) {
        const std::string path = folder / "damaged.flac";
        PNTest::WriteFile(path, c.bytes);
        const std::vector<int16_t> theirs = FlacRecovers(folder, path);
        ASSERT_FALSE(theirs.empty()) << c.name;
        std::vector<std::string> reports;
        const FLACDamageHookReset reset;
        PN::SetReadDamageHook([&](const std::string& damaged, const std::string& text) {
            reports.push_back(damaged + ": " + text);
        });
        PN::SoundDataPtr data = PN::ReadSoundFile(path);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->MaxFrameCount(), PN::SampleTime(theirs.size() / 2)) << c.name;
        const std::vector<float> ours = PNTest::ReadAllFrames(*data);
        ASSERT_EQ(ours.size(), theirs.size()) << c.name;
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += std::lround(ours[i] * 32768.0f) != theirs[i];
        EXPECT_EQ(differing, 0u) << c.name;
        // Read again from the middle: the damage is not told twice.
        std::vector<float> block(2 * 1000);
        data->GetSamples(block.data(), data->MaxFrameCount() / 2, 1000);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].rfind(path + ": the FLAC file is damaged near ", 0), 0u) << reports[0];
    }
}

} // namespace
