// Dragging the selection out as a file: what the scripts' drag format asks
// for is written into the session's drop folder (sox reads it back), the
// release of the mouse button abandons it, and no format writes nothing.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

namespace {

constexpr PN::SampleTime kFrames = 48000;

// The drop folder is found once per process: one session folder for the program.
const PNTest::ScratchFolder& Session()
{
    // Made on first use and kept until the program ends, so each test in the process shares the
    // same folder.
    static PNTest::ScratchFolder session;
    return session;
}
// A free function, because its address is what the engine is given as the source of the session
// folder.
std::string SessionPath() { return Session().Path(); }

// Returns interleaved samples, so stereo gives two values per frame. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; a file that does not open is reported
// and gives an empty vector.
std::vector<short> ReadFrames(const std::string& path, PN::SampleTime begin, PN::SampleTime frames)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_TRUE(file) << path;
    if (!file)
        return {};
    std::vector<short> samples(size_t(frames * info.channels));
    sf_seek(file, begin, SEEK_SET);
    EXPECT_EQ(sf_readf_short(file, samples.data(), frames), frames) << path;
    sf_close(file);
    return samples;
}

// Asks sox for one header field and strips the trailing newline and spaces, so callers can compare
// the text exactly.
std::string SoxInfo(const std::string& flag, const std::string& path)
{
    PNTest::ToolResult result = PNTest::RunTool({"sox", "--i", flag, path});
    EXPECT_EQ(result.exitCode, 0) << path;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' '))
        result.out.pop_back();
    return result.out;
}

class WaveViewEngineDragExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        PNTest::PrepareEngineTest(scheme_);
        PN::WaveViewEngine::SetSessionFolderSource(&SessionPath);
        wav_ = scratch_ / "Interview.wav";
        PNTest::MakeToneWav(wav_, kFrames);
        engine_ = PNTest::OpenProcessed(60, wav_, kFrames);
        PNTest::Show(*engine_, host_);
        // An export is abandoned once the button is up, so the tests start in the middle of a
        // drag.
        host_.mouseButtonDown = true;
        // The session folder outlives each test, so files left by an earlier one have to go before
        // anything is counted.
        std::filesystem::remove_all(Session() / "DropSnippet");
        std::filesystem::create_directory(Session() / "DropSnippet");
    }

    void TearDown() override
    {
        // Takes the canvas away from the engine while both still exist. The engine is null if
        // SetUp failed before opening the document.
        if (engine_)
            engine_->SetWindow(nullptr);
    }

    static size_t DroppedFiles()
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Session() / "DropSnippet"))
            ++count;
        return count;
    }

    // Members are destroyed in reverse order, so the engine goes before the canvas, and both go
    // before the loop they run on.
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder scratch_;
    PNTest::EngineCanvas host_{400, 200};
    std::unique_ptr<PN::WaveViewEngine> engine_;
    std::string wav_;
};

TEST_F(WaveViewEngineDragExport, TheSelectionIsWrittenInTheScriptsFormat)
{
    const std::string wavOut = Session() / "DropSnippet/Interview (extract).wav";
    struct Case {
        const char* name;
        const char* format;
        std::vector<PN::Range> ranges; // on both channels; none: the whole document
        std::string path;
        const char* bits;
    } cases[] = {
        {"no selection", "'(wave)", {}, wavOut, "16"},
        {"two ranges", "'(wave (bit-depth . 24))", {{1000, 3000}, {10000, 11000}}, wavOut, "24"},
        {"a movie falls back to wave", "'(mov)", {{0, 500}}, wavOut, "16"},
        {"aiff", "'(aiff)", {{200, 300}}, Session() / "DropSnippet/Interview (extract).aiff", "16"},
    };
    for (const Case& c : cases) {
        PN::MCEnsemble selection(2);
        // No ranges stand for the whole 48000 frames; otherwise the lengths add up, so 1000 to
        // 3000 and 10000 to 11000 make 3000 frames.
        PN::SampleTime frames = c.ranges.empty() ? kFrames : 0;
        for (const PN::Range& range : c.ranges) {
            frames += range.end - range.begin;
            for (int channel : {0, 1})
                selection.Channel(channel).Add(range);
        }
        engine_->SetSelection(selection);
        scheme_.SetReply("drag-export-format", c.format);
        // Forgets the calls recorded so far but not the reply just set, so exactly one question
        // per export can be checked.
        scheme_.Clear();
        const std::string path = engine_->ExportForDrag(wav_);
        ASSERT_EQ(path, c.path) << c.name;
        EXPECT_EQ(scheme_.CallsOf("drag-export-format"), std::vector<std::string>{"drag-export-format 2"}) << c.name;
        EXPECT_EQ(SoxInfo("-c", path), "2") << c.name;
        EXPECT_EQ(SoxInfo("-r", path), "48000") << c.name;
        EXPECT_EQ(SoxInfo("-s", path), std::to_string(frames)) << c.name;
        EXPECT_EQ(SoxInfo("-b", path), c.bits) << c.name;
        // Samples are read back as 16-bit values, so they are compared only for exports of that
        // depth; the 24-bit case is checked by its header.
        if (std::string(c.bits) == "16") {
            // The selected frames, one range after the other.
            std::vector<short> expected;
            // Builds the expected audio from the source file, with the gap between ranges left
            // out. An empty selection is replaced by one range over the whole document.
            for (const PN::Range& range : c.ranges.empty() ? std::vector<PN::Range>{{0, kFrames}} : c.ranges) {
                std::vector<short> part = ReadFrames(wav_, range.begin, range.end - range.begin);
                expected.insert(expected.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(ReadFrames(path, 0, frames) == expected) << c.name;
        }
        // The name is reused, not numbered, when the file is already there.
        EXPECT_EQ(engine_->ExportForDrag(wav_), path) << c.name << ": a second drag writes the same file";
        // Three of the cases write to the same path, so the file is removed to keep one case's
        // result from passing for the next one's.
        std::filesystem::remove(path);
    }
}

TEST_F(WaveViewEngineDragExport, NothingIsWrittenWithoutAFormatOrOnceTheButtonIsUp)
{
    struct Case {
        const char* name;
        const char* format;
        bool buttonDown;
        int timeouts; // "Exporting timed out." lines printed
    } cases[] = {
        {"no format", "#f", true, 0},
        {"nil", "#nil", true, 0},
        {"button released", "'(wave)", false, 1},
    };
    for (const Case& c : cases) {
        scheme_.SetReply("drag-export-format", c.format);
        host_.mouseButtonDown = c.buttonDown;
        // The timeout message goes to standard output, so that is captured around this one call.
        testing::internal::CaptureStdout();
        const std::string path = engine_->ExportForDrag(wav_);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(path, "") << c.name;
        int timeouts = 0;
        // Counts each occurrence by searching again one character after the last match, so a
        // message printed twice would be noticed.
        for (size_t at = printed.find("Exporting timed out.\n"); at != std::string::npos;
             at = printed.find("Exporting timed out.\n", at + 1))
            ++timeouts;
        EXPECT_EQ(timeouts, c.timeouts) << c.name << ": " << printed;
        // An abandoned export must not leave a partly written file behind either.
        EXPECT_EQ(DroppedFiles(), 0u) << c.name;
    }
}

} // namespace
