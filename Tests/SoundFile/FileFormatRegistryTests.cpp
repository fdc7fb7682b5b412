/*
 * Tests the registry of sound file formats: how a path is matched to a format, how decoded data or
 * a source comes back, and how an export finds its format by name. The fixture registers fake
 * formats once, and single tests add their own to the same registry. Nothing here takes a format
 * out again, so a new fake needs a name of its own. The fake decoders deliver a ramp in which a
 * sample is its frame number plus 1000 times its channel, so a value shows which frame and channel
 * was read.
 */
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/support/FakeFileFormats.h"
#include "Utils/Assert.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using PN::FormatTest::Decodes;
using PN::FormatTest::FakeDecoder;
using PN::FormatTest::FakeFormat;

class Registry : public testing::Test {
protected:
    // Runs once, before the first test of the fixture. The registry is handed pointers that later
    // tests still go through, so the formats are static and outlive this function.
    static void SetUpTestSuite()
    {
        static FakeFormat alpha("Alpha", "alp", Decodes(1));
        // Claims its extension but throws when asked for a decoder, so the opener has to catch the
        // exception, log it and move on to the fallback.
        static FakeFormat refusing("Refusing", "ref",
                                   [](const std::string&) -> std::unique_ptr<PN::FileDecoder> {
                                       throw std::runtime_error("cannot decode this");
                                   });
        // The numbers are codec, channels, frame rate and frames: codec 3 with 0 channels at 48000
        // Hz and 77 frames. Without a channel the sound is unusable although the decoder itself
        // was created. The next format does the same with a frame rate of 0.
        static FakeFormat silent("Silent", "sil", Decodes(3, 0, 48000, 77));
        static FakeFormat rateless("Rateless", "nor", Decodes(4, 2, 0, 5));
        // Has no extension and is reached through its name. Its codec 9 in a result therefore
        // means that the formats chosen by extension failed or that there were none.
        static FakeFormat fallback("FFMpeg", "", Decodes(9, 1, 44100, 500));
        for (PN::FileFormat* f : std::initializer_list<PN::FileFormat*>{&alpha, &refusing, &silent, &rateless, &fallback})
            PN::RegisterFileFormat(f);
    }
};

TEST_F(Registry, OpensByExtensionThenByFallbackName)
{
    // The rows cover a match that ignores case, a decoder that throws, two that yield unusable
    // sound, and paths without a known extension. In "/a.alp/song" the dot belongs to the folder,
    // so Alpha must not be chosen. The last path is one that even the fallback does not open.
    struct Case {
        const char* path;
        int codec; // which format opened it; -1: none
        const char* output;
        const char* logged;
    } cases[] = {
        {"/a/song.alp", 1, "", "Loaded with Alpha: /a/song.alp"},
        {"/a/SONG.ALP", 1, "", "Loaded with Alpha: /a/SONG.ALP"},
        {"/a/song.ref", 9, "", "(std::runtime_error) cannot decode this"},
        {"/a/song.sil", 9, "bad sound data\nChannelCount: 0\nFrameCount: 77\nFrameRate: 48000\n\n", nullptr},
        {"/a/song.nor", 9, "bad sound data\nChannelCount: 2\nFrameCount: 5\nFrameRate: 0\n\n", nullptr},
        {"/a/song", 9, "", "Loaded with FFMpeg: /a/song"},
        {"/a/song.xyz", 9, "", nullptr},
        {"/a.alp/song", 9, "", nullptr},
        {"/a/unreadable.xyz", -1, "", nullptr},
    };
    for (const Case& c : cases) {
        PNTest::LogCapture log;
        // Starts with bit depth 24 and codec 7, a codec none of the fixture's formats yields, so a
        // failed open that wrote to the record would show up.
        PN::ImportedFormat format(24, 7);
        testing::internal::CaptureStdout();
        PN::SoundDataPtr data = PN::OpenWithFileFormats(c.path, format);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.path;
        if (c.codec < 0) {
            EXPECT_FALSE(data) << c.path;
            EXPECT_EQ(format.codec, 7) << c.path << ": the record is untouched";
            EXPECT_EQ(format.bitDepth, 24) << c.path;
        } else {
            ASSERT_TRUE(data) << c.path;
            EXPECT_EQ(format.codec, c.codec) << c.path;
        }
        // The expected text also picks the level: a text starting with '(' is a caught exception,
        // logged as an error, and other texts are logged as information. A null text means the row
        // does not check the log.
        if (c.logged) {
            EXPECT_TRUE(log.Has(c.logged[0] == '(' ? PN::LogLevel::Error : PN::LogLevel::Info, c.logged)) << c.path;
        }
    }
}

TEST_F(Registry, SourcesCarryTheFrameCount)
{
    PN::ImportedFormat format;
    PN::SampleTime frames = -1;
    PN::SoundSourcePtr source = PN::OpenWithFileFormatsAsSource("x.alp", format, &frames);
    ASSERT_TRUE(source);
    EXPECT_EQ(frames, 1000);
    EXPECT_EQ(source->ChannelCount(), 2);
    // Four interleaved frames of two channels. The last element, index 7, is frame 3 of channel 1,
    // hence 3 + 1000 = 1003.
    float block[2 * 4];
    EXPECT_EQ(source->GetSamples(block, 4), 4);
    EXPECT_EQ(block[7], 1003.0f);

    testing::internal::CaptureStdout();
    // Reset so that the 1000 left by the first open cannot pass for a result. The 500 expected
    // below is the fallback's length; the rejected format would have given 5.
    frames = -1;
    EXPECT_TRUE(PN::OpenWithFileFormatsAsSource("x.nor", format, &frames)); // the fallback takes it
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad sound source\nChannelCount: 2\nFrameRate: 0\n\n");
    EXPECT_EQ(frames, 500);
}

TEST_F(Registry, RandomAccessSeeksOnlyForAJump)
{
    // The decoder gets a pointer to this counter, which makes its seeks visible from outside the
    // data object.
    int seeks = 0;
    static FakeFormat counting("Counting", "cnt", [&](const std::string&) {
        return std::make_unique<FakeDecoder>(2, 48000, 1000, PN::ImportedFormat(16, 5), &seeks);
    });
    PN::RegisterFileFormat(&counting);
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats("x.cnt", format);
    ASSERT_TRUE(data);
    std::vector<float> buffer(200 * 2);
    struct Read {
        PN::SampleTime first, count;
        // A read that starts where the previous one ended needs no seek: 100 follows 0 + 100, and
        // 60 follows 50 + 10. Going back from 200 to 50 and jumping from 70 to 990 cost one seek
        // each, which gives the totals 1 and 2.
        int seeks; // after the read
    } reads[] = {{0, 100, 0}, {100, 100, 0}, {50, 10, 1}, {60, 10, 1}, {990, 100, 2}};
    for (const Read& r : reads) {
        // A read across the end is cut short: 100 frames from 990 of 1000 give 10.
        const int expected = int(std::min<PN::SampleTime>(r.count, 1000 - r.first));
        EXPECT_EQ(data->GetSamples(buffer.data(), r.first, r.count), expected);
        // Element 1 is channel 1 of the first frame, so it proves the position as well as the
        // channel order.
        EXPECT_EQ(buffer[1], float(r.first + 1000)) << r.first;
        EXPECT_EQ(seeks, r.seeks) << "after reading from " << r.first;
    }
    // Fills the cache, so that the count taken next can only grow if the identical request reaches
    // the decoder again.
    data->GetSamples(buffer.data(), 500, 50);
    const int readsBefore = FakeDecoder::reads;
    data->GetSamples(buffer.data(), 500, 50);
    EXPECT_EQ(FakeDecoder::reads, readsBefore) << "a repeated request is answered from the cache";
}

TEST_F(Registry, ADecodedFileReadByThreadsAtOnceGivesEachReaderItsFrames)
{
    // The filler, playback and an export may read one decoded file at once:
    // each read gets the frames it asked for, whatever the others asked in
    // between (sample (f, c) of the ramp is f + 1000 c).
    static FakeFormat ramp("Ramp", "rmp", [](const std::string&) {
        return std::make_unique<FakeDecoder>(2, 48000, 400000, PN::ImportedFormat(16, 6));
    });
    PN::RegisterFileFormat(&ramp);
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats("x.rmp", format);
    ASSERT_TRUE(data);
    struct Reader {
        PN::SampleTime first, block, step; // step: from one block's start to the next
        int repeats;                       // each block read this many times (a repeat comes from the memo)
        // The readers differ on purpose: forward without gaps, backward with repeats, one channel
        // with gaps, and small blocks that overlap the first reader's range. All stay inside the
        // 400000 frames; the third, for example, ends at 50000 + 99 * 3001 + 512 = 347611. So a
        // short read counts as an error.
        int channel;                       // -1: frames
    } readers[] = {{0, 1000, 1000, 1, -1}, {200000, 333, -700, 2, -1}, {50000, 512, 3001, 1, 1}, {7, 64, 64, 3, -1}};
    // Each thread counts in its own element, and the counts are read after the joins, so they need
    // no lock.
    std::vector<int> wrong(std::size(readers), 0);
    std::vector<std::thread> threads;
    for (size_t r = 0; r < std::size(readers); ++r)
        threads.emplace_back([&, r] {
            // The index r is captured by value, because the loop variable goes on changing while
            // the threads start.
            const Reader& reader = readers[r];
            std::vector<float> buffer(size_t(reader.block) * 2);
            PN::SampleTime at = reader.first;
            for (int b = 0; b < 100; ++b, at += reader.step)
                for (int i = 0; i < reader.repeats; ++i) {
                    const bool frames = reader.channel < 0;
                    const int got = frames ? data->GetSamples(buffer.data(), at, reader.block)
                                           : data->GetSamplesForChannel(reader.channel, buffer.data(), at, reader.block);
                    wrong[r] += got != reader.block;
                    for (PN::SampleTime f = 0; f < got; ++f)
                        for (int c = 0; c < (frames ? 2 : 1); ++c) {
                            const int channel = frames ? c : reader.channel;
                            // Frames are interleaved in pairs, while a single channel is packed
                            // without gaps. For the channel reader's first block, element 3 must
                            // be 50003 + 1000 = 51003. The values stay far below 2^24, so float
                            // holds them exactly and != is a valid comparison.
                            wrong[r] += buffer[size_t(f) * (frames ? 2 : 1) + size_t(c)] != float(at + f + 1000 * channel);
                        }
                }
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t r = 0; r < std::size(readers); ++r)
        EXPECT_EQ(wrong[r], 0) << "reader " << r;
}

TEST_F(Registry, ExportsByExactNameAndExplainsFailures)
{
    std::string written;
    static FakeFormat good("Good", "", Decodes(1), [&](const PN::ExportTarget& target, auto&, auto&, auto&, std::string*) {
        written = target.path;
        return true;
    });
    // Supplies no export function; the export then fails without a message of its own, which calls
    // for the generic text.
    static FakeFormat quiet("Quiet", "", Decodes(1));
    static FakeFormat talkative("Talkative", "", Decodes(1), [](auto&, auto&, auto&, auto&, std::string* error) {
        *error = "Disk on fire.";
        return false;
    });
    for (PN::FileFormat* f : std::initializer_list<PN::FileFormat*>{&good, &quiet, &talkative})
        PN::RegisterFileFormat(f);

    struct Case {
        const char* name;
        // Text already in the error string is kept, and the new message goes on a line of its own.
        // "first" gets a line break added, "first\n" does not get a second one, and an empty
        // string gets none. The name must match in case too, so "good" finds nothing.
        std::string before;
        bool result;
        std::string after;
        const char* output;
    } cases[] = {
        {"Good", "", true, "", ""},
        {"good", "", false, "good: Couldn't find exporter.", ""},
        {"TwoLame", "first", false, "first\nTwoLame: Couldn't find exporter.", ""},
        {"CoreAudio", "first\n", false, "first\nCoreAudio: Couldn't find exporter.", ""},
        {"Quiet", "", false, "Quiet: An unspecified error occurred.", "Unspecified error from: Quiet\n"},
        {"Talkative", "x", false, "x\nTalkative: Disk on fire.", ""},
    };
    // The format record is not needed afterwards. The temporary lives until the end of the
    // statement, and dereferencing it gives the modifiable object the call takes.
    auto data = PN::OpenWithFileFormats("x.alp", *std::make_unique<PN::ImportedFormat>());
    PN::MetaData metadata;
    metadata.SetMarkers(PN::Markers({PN::Marker(10, "a")}, false));
    for (const Case& c : cases) {
        PNTest::LogCapture log;
        std::string errors = c.before;
        testing::internal::CaptureStdout();
        EXPECT_EQ(PN::ExportWithFileFormat(c.name, data, "/dest/song.wav", PN::ExportTarget{-1, "/dest/song.tmp.wav"}, PN::FormatSettings(),
                                           metadata, {}, &errors),
                  c.result)
            << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
        EXPECT_EQ(errors, c.after) << c.name;
        // The settings and the marker count are logged once an exporter has been found, also when
        // it fails afterwards.
        if (c.after.find("Couldn't find") == std::string::npos) {
            EXPECT_TRUE(log.Has(PN::LogLevel::Info, std::string("Exporting with ") + c.name +
                                              ", 2 ch, 48000 Hz, 1000 samples, [wave/none/original 16 bits, float: 0]"))
                << c.name;
            EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, "File contains 1 markers")) << c.name;
        }
    }
    EXPECT_EQ(written, "/dest/song.tmp.wav") << "the exporter writes the temporary file, never the destination";
    // The error string is optional: a failure with a null pointer still just returns false.
    EXPECT_FALSE(PN::ExportWithFileFormat("Nobody", data, "a", PN::ExportTarget{-1, "b"}, PN::FormatSettings(), metadata, {}, nullptr));
}

TEST_F(Registry, EachNameIsRegisteredOnce)
{
    std::vector<std::string> assertions;
    // Records assertions instead of letting them take their usual course. The handler refers to
    // the local vector, so it is removed before the checks.
    PN::SetAssertionHandler([&](const PN::AssertionContext& context) { assertions.push_back(context.expression); });
    static FakeFormat impostor("Alpha", "imp", Decodes(42));
    const size_t before = PN::RegisteredFileFormats().size();
    PN::RegisterFileFormat(&impostor);
    PN::RegisterFileFormat(PN::FindFileFormat("Alpha")); // the same object again
    PN::SetAssertionHandler({});
    EXPECT_EQ(PN::RegisteredFileFormats().size(), before);
    EXPECT_EQ(assertions.size(), 1u);
    // The refused format must not be reachable through its extension either. The empty result also
    // shows that this list does not include the fallback.
    EXPECT_EQ(PN::FileFormatsForPath("x.imp").size(), 0u);
    EXPECT_EQ(PN::FindFileFormat("Alpha")->Extensions(), std::vector<std::string>{"alp"});
}

} // namespace
