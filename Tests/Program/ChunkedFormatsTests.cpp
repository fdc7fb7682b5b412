// The window's export road for the chunked formats: a document opened in the
// window and written by the scripts' save (the export panel's last step)
// keeps the speaker layout of a 5.1 WAV, and "AIFF-C" writes an AIFC file,
// as ffprobe and soxi read them.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PNTest::EditsDriver;
using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunToolQuietly;
using PNTest::WaitUntil;

std::string Probe(const std::string& path, const std::string& entry)
{
    std::string out =
        RunToolQuietly({"ffprobe", "-v", "error", "-show_entries", entry, "-of", "default=nw=1:nk=1", path}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The file is there and the save's temporary sibling is gone.
bool Written(const PNTest::ScratchFolder& folder, const std::string& path)
{
    for (const std::string& name : PNTest::FolderEntries(folder.Path()))
        if (name.find("peltrane-save") != std::string::npos || name.find(".tmp") != std::string::npos)
            return false;
    return !PNTest::ReadFile(path).empty();
}

TEST(ProgramChunkedFormats, TheWindowsExportKeepsTheSpeakerLayoutAndWritesAIFFC)
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "ffprobe", "sox", "soxi"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string source = scratch / "surround.wav";
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1:r=48000", "-af",
                           "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", source}), "");
    ASSERT_EQ(Probe(source, "stream=channel_layout"), "5.1(side)");

    ProgramSession session(scratch.Path(), {"chunked-formats"});
    ASSERT_TRUE(session.HasDisplay());
    EditsDriver driver(scratch / "driver");
    ASSERT_FALSE(session.OpenWithDriver(source, "^surround\\.wav", &driver).empty());

    struct Case {
        const char* format; // the panel's name
        const char* name;
        const char* codec;  // ffprobe's
        const char* layout; // ffprobe's
        const char* type;   // soxi's
    } cases[] = {
        {"WAV", "out.wav", "pcm_s16le", "5.1(side)", "wav"},
        {"AIFF-C", "out.aifc", "pcm_s16be", nullptr, "aifc"},
        {"AIFF", "out.aiff", "pcm_s16be", nullptr, "aiff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string output = scratch / c.name;
        ASSERT_TRUE(driver.Ask("(begin (do-save-document 0 \"" + output + "\" \"" + c.format + "\" #t) #t)"))
            << session.Log();
        ASSERT_TRUE(WaitUntil([&] { return Written(scratch, output); })) << session.Log();
        EXPECT_EQ(Probe(output, "stream=codec_name"), c.codec);
        if (c.layout) {
            EXPECT_EQ(Probe(output, "stream=channel_layout"), c.layout);
        }
        EXPECT_EQ(Probe(output, "stream=channels"), "6");
        EXPECT_EQ(RunToolQuietly({"soxi", "-t", output}).out, std::string(c.type) + "\n");
        EXPECT_EQ(RunToolQuietly({"soxi", "-s", output}).out, "48000\n");
    }
    EXPECT_TRUE(session.FindWindow("couldn't be saved").empty());
    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
    session.Kill();
}

} // namespace
