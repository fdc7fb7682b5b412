// The export road with exporters that do what each test says: which exporters
// are tried, what the caller is told, and what is left on disk.

#include "SoundFile/ExportSound.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/WAVFile.h"
#include "SoundFile/support/ChunkTestSupport.h"
#include "SoundFile/support/FakeFileFormats.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>

using PN::FormatSettings;
using PN::FormatTest::FakeFormat;
using PN::SampleTest::MemoryData;
using Codec = FormatSettings::Codec;
using FileType = FormatSettings::FileType;

namespace {

// What one exporter was handed, copied so that a test can look at it after the export has
// returned.
struct Call {
    std::string exporter;
    std::string path;
    FormatSettings settings;
    PN::MetaData metadata;
};

// What the registered exporters do in the running test: by default each fails
// with "no". Every call is recorded.
std::function<bool(const std::string& name, const PN::ExportTarget& target, std::string* error)> behaviour;
// In the order the exporters were tried. The vector is shared by the whole suite: SetUp() empties
// it, and tests that run several cases through it clear it between them.
std::vector<Call> calls;

// A fmt chunk and 200 zero bytes of samples: enough structure for metadata to be added to the file
// afterwards.
std::string ValidWAV()
{
    using namespace PN::ChunkTest;
    return WaveFile(RiffChunk("fmt ", FmtBody(1, 48000, 16)) + RiffChunk("data", std::string(200, '\0')));
}

// Exporters write through the descriptor they are given, never by name.
bool WriteThrough(const PN::ExportTarget& target, const std::string& bytes)
{
    PN::WriteFully(target.fd, bytes.data(), bytes.size(), target.path);
    return true;
}

bool WriteValidWAV(const std::string&, const PN::ExportTarget& target, std::string*)
{
    return WriteThrough(target, ValidWAV());
}

// Reports success, so a failure of the export after this comes from the step that follows the
// exporter.
bool WriteGarbage(const std::string&, const PN::ExportTarget& target, std::string*)
{
    return WriteThrough(target, "this is not what the container's writer expects");
}

// How exporters are told to name the file they write: the claimed file has
// no name of its own until it is complete.
std::string Unfinished(const std::string& destination)
{
    return destination + " (unfinished)";
}

// Frames without samples: only their count is looked at.
class LongSilence : public PN::SoundData {
public:
    explicit LongSilence(PN::SampleTime frames) : SoundData(48000, 1, frames) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill_n(out, count, 0.0f);
        return int(count);
    }
};

FormatSettings Settings(FileType type, Codec codec = Codec::none)
{
    FormatSettings settings;
    settings.fileType = type;
    settings.codec = codec;
    return settings;
}

// Runs ExportSound() into a scratch folder of the test's own. The fake exporters are registered
// once for the suite and take their conduct from the global `behaviour`, which a test sets before
// it calls Export().
class ExportSound : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Registration takes plain pointers, so the vector is static to keep the fakes alive after
        // this function returns.
        static std::vector<std::unique_ptr<FakeFormat>> formats;
        for (const char* name : {"SndFile", "Vorbis", "Lame", "FLAC", "WavPack", "FFMpeg"}) {
            formats.push_back(std::make_unique<FakeFormat>(
                name, "", nullptr,
                [name](const PN::ExportTarget& target, const FormatSettings& settings, const PN::MetaData& metadata,
                       const PN::ExportProgress&, std::string* error) {
                    // The call is recorded before `behaviour` decides its outcome, so failed
                    // attempts are counted as well. `name` points to a string literal and stays
                    // valid after the loop.
                    calls.push_back({name, target.path, settings, metadata});
                    return behaviour(name, target, error);
                }));
            PN::RegisterFileFormat(formats.back().get());
        }
    }

    void SetUp() override
    {
        // Both globals outlive the fixture. Setting them here drops the previous test's calls, and
        // also its lambda, which may refer to locals that are gone.
        calls.clear();
        behaviour = [](const std::string&, const PN::ExportTarget&, std::string* error) {
            *error = "no";
            return false;
        };
    }

    // Runs the export and keeps what it said.
    bool Export(const std::string& name, FormatSettings settings, PN::MetaData metadata = PN::MetaData(),
                PN::SoundDataPtr data = MemoryData::Ramp(2, 100), const PN::ExportProgress& progress = {},
                bool speech = true)
    {
        // Emptied first, so a text from an earlier case cannot be taken for this one's.
        errors_ = "";
        // Standard output is captured just around the export, because the "failed exporting" line
        // printed there is part of what the tests check.
        testing::internal::CaptureStdout();
        const bool done = PN::ExportSound(data, folder_.File(name), settings, metadata, speech, progress, &errors_);
        output_ = testing::internal::GetCapturedStdout();
        return done;
    }

    // Sorted because a directory iterator gives no fixed order. Hidden names are listed too, so a
    // temporary file left behind shows up in the comparison.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    PNTest::ScratchFolder folder_;
    std::string errors_;
    std::string output_;
};

// Only exporters that are here and write the file type are tried, each once:
// a failure names no exporter that could not have written the file.
TEST_F(ExportSound, ExportersAreTriedInOrderForTheFileType)
{
    // The whole error text is compared, so a second exporter being tried would add to it and fail
    // the case. For sd2 none of the fakes is called, and the text names the file type instead.
    struct Case {
        FormatSettings settings;
        const char* file;
        std::string errors;
    } cases[] = {
        {Settings(FileType::ogg), "a.ogg", "Vorbis: no"},
        {Settings(FileType::mp3), "a.mp3", "Lame: no"},
        {Settings(FileType::mp2), "a.mp2", "FFMpeg: no"},
        {Settings(FileType::flac), "a.flac", "FLAC: no"},
        {Settings(FileType::wavpack), "a.wv", "WavPack: no"},
        {Settings(FileType::wave, Codec::ms_adpcm), "a.wav", "SndFile: no"},
        {Settings(FileType::wave), "a.bwf", "SndFile: no"},
        {Settings(FileType::wave64), "a.w64", "SndFile: no"},
        {Settings(FileType::vox), "a.vox", "SndFile: no"},
        {Settings(FileType::aiff), "a.aif", "SndFile: no"},
        {Settings(FileType::caf), "a.caf", "SndFile: no"},
        {Settings(FileType::wma), "a.wma", "FFMpeg: no"},
        {Settings(FileType::opus_file), "a.oga", "FFMpeg: no"},
        {Settings(FileType::sd2), "a.sd2", "No exporter here writes sd2 files."},
        {Settings(FileType::m4a), "a.m4a", "FFMpeg: no"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Export(c.file, c.settings)) << c.file;
        EXPECT_EQ(errors_, c.errors) << c.file;
        EXPECT_NE(output_.find(std::string("failed exporting ") + folder_.File(c.file) + "\n"), std::string::npos)
            << c.file;
        for (const Call& call : calls)
            EXPECT_EQ(call.path, Unfinished(folder_.File(c.file))) << "exporters write the claimed file";
        EXPECT_TRUE(Files().empty()) << c.file << ": nothing is left";
        // The path check above looks at every recorded call, so calls for this file name must not
        // reach the next case.
        calls.clear();
    }
}

TEST_F(ExportSound, RefusesWhatItCannotWriteBeforeTryingAnExporter)
{
    // The two mov cases show the order of the checks: with .wav the extension is refused first,
    // and with .mov the extension passes and the video refusal follows. The value 99 matches no
    // file type and is reported as "unknown".
    struct Case {
        FormatSettings settings;
        const char* file;
        const char* errors;
    } cases[] = {
        {Settings(FileType::mp3), "a.wav", "Can't export an mp3 file with the .wav extension."},
        {Settings(FileType::aac_file), "a.m4a", "Can't export an aac_file file with the .m4a extension."},
        {Settings(FileType::wave), "noextension", "Can't export an wave file with the . extension."},
        {Settings(FileType::mov), "a.mov", "ExportSound() can't be used to export videos."},
        {Settings(FileType::mov), "a.wav", "Can't export an mov file with the .wav extension."},
        {Settings(static_cast<FileType>(99)), "a.wav", "Can't export an unknown file with the .wav extension."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Export(c.file, c.settings)) << c.file;
        EXPECT_EQ(errors_, c.errors) << c.file;
        // These refusals print nothing, unlike the failures after an exporter has been tried,
        // which also give a "failed exporting" line.
        EXPECT_EQ(output_, "") << c.file;
        EXPECT_TRUE(calls.empty()) << c.file;
        EXPECT_TRUE(Files().empty()) << c.file;
    }
}

TEST_F(ExportSound, LargeWAVExportsBecomeRF64)
{
    // The estimate is frames times bytes per frame plus 44. The limit is 4293918720, so 2146959337
    // frames give 4293918718 and stay WAV, while one frame more gives exactly the limit and
    // already becomes RF64. 1100000000 frames take about 2.2 billion bytes as 16-bit samples and
    // 4.4 billion as floats.
    struct Case {
        PN::SampleTime frames;
        bool floatingPoint;
        FileType written;
    } cases[] = {
        // 2 bytes a frame and a 44-byte header: the estimate crosses 0xFFF00000 here.
        {(0xFFF00000 - 44) / 2 - 1, false, FileType::wave},
        {(0xFFF00000 - 44) / 2, false, FileType::rf64},
        {1100000000, false, FileType::wave},
        {1100000000, true, FileType::rf64}, // float samples take 4 bytes
    };
    for (const Case& c : cases) {
        FormatSettings settings = Settings(FileType::wave);
        settings.floatingPoint = c.floatingPoint;
        // The result is not looked at: the exporter fails with "no" by default, and the file type
        // it was handed is what counts. LongSilence reports over two billion frames without
        // storing them.
        Export("big.wav", settings, PN::MetaData(), std::make_shared<LongSilence>(c.frames));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().settings.fileType, c.written) << c.frames;
        calls.clear();
    }
}

TEST_F(ExportSound, ACompleteFileReplacesTheDestination)
{
    behaviour = WriteValidWAV;
    PN::SampleTest::WriteFileBytes(folder_.File("song.wav"), "old", 3);
    // Set explicitly, so the mode expected below does not depend on the umask the tests run under.
    chmod(folder_.File("song.wav").c_str(), 0640);
    PN::MetaData metadata;
    metadata.SetTitle("New Title");
    // One ordinary and one speech marker; the export below passes false for `speech`, so just
    // "Verse" may reach the exporter and the file.
    metadata.SetMarkers(PN::Markers({PN::Marker(10, "Verse"), PN::MakeSpeechMarker(20, "hello")}, false));

    ASSERT_TRUE(Export("song.wav", Settings(FileType::wave), metadata, MemoryData::Ramp(1, 100), {}, false))
        << errors_;
    // The old file was replaced under its own name, and the unfinished file is gone as well.
    EXPECT_EQ(Files(), std::vector<std::string>{"song.wav"});
    struct stat status;
    ASSERT_EQ(stat(folder_.File("song.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";

    // WriteValidWAV() ignores the metadata it is given, so a title found in the file was added by
    // ExportSound() after the exporter had finished.
    PN::MetaData written;
    ASSERT_TRUE(PN::ExtractWAVMetaData(folder_.File("song.wav"), written));
    EXPECT_EQ(written.Title(), "New Title");
    ASSERT_EQ(written.Markers().Size(), 1) << "speech markers are left out";
    EXPECT_EQ(written.Markers().At(0).Name(), "Verse");
    EXPECT_EQ(calls.front().metadata.Markers().Size(), 1);
    EXPECT_EQ(metadata.Markers().Size(), 2) << "the caller's metadata keeps them";
}

TEST_F(ExportSound, CancellingStopsTheSearch)
{
    // The fake exporters never call the progress function they receive, so the one question
    // counted here comes from ExportSound() itself. Returning false is the refusal.
    int asked = 0;
    EXPECT_FALSE(Export("a.ogg", Settings(FileType::ogg), PN::MetaData(), MemoryData::Ramp(2, 100),
                        [&](double fraction) {
                            EXPECT_EQ(fraction, 0.0);
                            ++asked;
                            return false;
                        }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(errors_, "Vorbis: no") << "no exporter after the refusal";
    EXPECT_TRUE(Files().empty());
}

// An exporter that ran out of room ends the search (the next would meet the
// same full disk, after emptying the file), and the cause comes first.
TEST_F(ExportSound, AFullDiskIsTheFirstWordAndEndsTheSearch)
{
    // The two texts are worded differently around the system's message, so the cause has to be
    // found inside what the exporter said.
    struct Case {
        FormatSettings settings;
        const char* file;
        const char* said;
        const char* exporter;
    } cases[] = {
        {Settings(FileType::flac), "a.flac", "write: No space left on device", "FLAC"},
        {Settings(FileType::wave), "a.wav", "System error : Disk quota exceeded.", "SndFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        calls.clear();
        // The lambda refers to `c`, which lives for one pass of the loop, so it is set again for
        // each case.
        behaviour = [&](const std::string&, const PN::ExportTarget&, std::string* error) {
            *error = c.said;
            return false;
        };
        EXPECT_FALSE(Export(c.file, c.settings));
        const std::string cause = std::string(c.said).find("quota") != std::string::npos ? "Disk quota exceeded"
                                                                                           : "No space left on device";
        // The first line gives the cause and the destination the caller asked for; the exporter's
        // own words follow on the second line.
        EXPECT_EQ(errors_, cause + ": '" + folder_.File(c.file) + "' could not be written.\n" + c.exporter + ": " + c.said);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(ExportSound, MetadataThatCannotBeWrittenFailsTheExport)
{
    // A title gives the metadata step something to write. With empty metadata that step is passed
    // over, as the last export of this test shows.
    PN::MetaData tagged;
    tagged.SetTitle("Title");
    struct Case {
        FormatSettings settings;
        const char* file;
        const char* error;
    } cases[] = {
        {Settings(FileType::wave), "a.wav", "WAV metadata: "},
        {Settings(FileType::aiff), "a.aiff", "AIFF metadata: "},
        {Settings(FileType::aifc), "a.aifc", "AIFF metadata: "},
        {Settings(FileType::caf), "a.caf", "CAF metadata: "},
        {Settings(FileType::m4a), "a.m4a", "MP4 metadata: No writer for MP4 tags is available."},
    };
    for (const Case& c : cases) {
        // The exporter succeeds but its bytes are not a valid container, so the metadata writer
        // for WAV, AIFF or CAF fails on them. For m4a the bytes do not matter, since no writer is
        // installed at this point.
        behaviour = WriteGarbage;
        PN::SampleTest::WriteFileBytes(folder_.File(c.file), "old", 3);
        EXPECT_FALSE(Export(c.file, c.settings, tagged)) << c.file;
        // rfind() with position 0 can match at the start alone, so this tests for a prefix; the
        // rest of the message is left open.
        EXPECT_EQ(errors_.rfind(c.error, 0), 0u) << c.file << " said: " << errors_;
        EXPECT_NE(output_.find("failed exporting "), std::string::npos) << c.file;
        // The new file takes the destination's place after its metadata is written. On failure it
        // is dropped, and the earlier file keeps its name and its bytes.
        EXPECT_EQ(Files(), std::vector<std::string>{c.file});
        EXPECT_EQ(PN::ChunkTest::ReadFile(folder_.File(c.file)), "old") << c.file;
        std::filesystem::remove(folder_.File(c.file));
    }

    // An installed MP4 writer's failure is reported the same way.
    PN::SetMP4MetaDataWriter([](int, const std::string&, const PN::MetaData&, double, PN::SampleTime) {
        throw std::runtime_error("cannot optimise");
    });
    // `behaviour` is still WriteGarbage, so the exporter succeeds and the installed writer is
    // reached. The text of the exception it throws becomes the message after the prefix.
    EXPECT_FALSE(Export("b.m4b", Settings(FileType::m4b), tagged));
    EXPECT_EQ(errors_, "MP4 metadata: cannot optimise");
    // The writer is global and stays installed until it is replaced, so it is taken out here
    // before it can affect other exports.
    PN::SetMP4MetaDataWriter({});
    EXPECT_TRUE(Export("c.m4r", Settings(FileType::m4r))) << "nothing to write needs no writer";
}

// A folder where the file would go is refused before anything is exported.
TEST_F(ExportSound, AFolderInTheWayIsRefusedAndLeavesNothing)
{
    // The exporter would succeed if it were called, so the failure and the empty call list both
    // come from the check of the destination.
    behaviour = WriteValidWAV;
    ASSERT_EQ(mkdir(folder_.File("taken.wav").c_str(), 0700), 0);
    // With a file inside, the test can tell that the folder was neither emptied nor replaced.
    PN::SampleTest::WriteFileBytes(folder_.File("taken.wav/inside"), "x", 1);
    EXPECT_FALSE(Export("taken.wav", Settings(FileType::wave)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(errors_, "'" + folder_.File("taken.wav") + "' is a folder, not a regular file, so nothing was saved there.");
    EXPECT_NE(output_.find("failed exporting " + folder_.File("taken.wav")), std::string::npos);
    EXPECT_EQ(Files(), std::vector<std::string>{"taken.wav"});
    EXPECT_TRUE(std::filesystem::exists(folder_.File("taken.wav/inside")));
}

TEST_F(ExportSound, NeighboursNamedLikeTemporaryFilesAreKept)
{
    // Files this program did not make survive an export to the same
    // destination, whatever their names; a file a killed export of ours left
    // goes, but not while its process lives or a save holds it.
    behaviour = WriteValidWAV;
    // Stands in the names below for the process that made the file, here one that is no longer
    // running.
    const std::string gone = std::to_string(PNTest::GonePid());
    // The first seven names merely resemble temporary files. The eighth has the right form but
    // names process 1, which is running. The last names the ended process and is kept because of
    // the lock taken below.
    const std::vector<std::string> kept = {"song.tmp.wav",
                                           "song.tmp 2.wav",
                                           "song.tmp-short.wav",
                                           "song.tmp-ABCDEF.aif",
                                           "song.tmp-ABCDEF.wav",
                                           "song.tmp-abc123.wav",
                                           "song.tmp-backup.wav",
                                           ".peltrane-save.1.Ab12Cd34.partial",
                                           ".peltrane-save." + gone + ".held0000.partial"};
    for (const std::string& name : kept)
        PN::SampleTest::WriteFileBytes(folder_.File(name), "another export's", 16);
    // Plays a save that still holds its file. An flock() lock belongs to the open file, so it
    // stands against a conflicting lock even from this same process, and it lasts until `held` is
    // closed at the end of the test.
    PN::FDHandle held(folder_.File(".peltrane-save." + gone + ".held0000.partial").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held.FD(), LOCK_SH), 0);
    // Same process number as the held file, but nobody has it locked: this is the one file the
    // export must remove, and it is missing from `expected`.
    PN::SampleTest::WriteFileBytes(folder_.File(".peltrane-save." + gone + ".Ab12Cd34.partial"), "abandoned", 9);

    ASSERT_TRUE(Export("song.wav", Settings(FileType::wave))) << errors_;
    EXPECT_EQ(calls.front().path, Unfinished(folder_.File("song.wav")));
    std::vector<std::string> expected = kept;
    expected.push_back("song.wav");
    // Files() returns sorted names, so the expected list has to be in the same order to compare
    // equal.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    for (const std::string& name : kept)
        EXPECT_EQ(PN::ChunkTest::ReadFile(folder_.File(name)), "another export's") << name;
}

} // namespace
