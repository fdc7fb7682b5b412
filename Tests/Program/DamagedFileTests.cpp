// A FLAC file with bytes flipped in its middle, as a bad copy leaves it: the
// real program keeps every frame that can be decoded (as many as
// `flac -d -F` recovers) and tells the user once, in a warning over the
// document in the editor and on the standard error of a script.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::Occurrences;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;

bool HaveDamageTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "sox", "flac", "soxi"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// A FLAC file of 2.37 s of stereo: 1.6 s of a tone, then noise, which takes
// most of the bytes; with `damaged`, 8 bytes in its middle are inverted, in
// the noise, so that the window's middle still shows the tone.
std::string MakeFlac(const PNTest::ScratchFolder& scratch, const std::string& stem, bool damaged)
{
    const std::string tone = scratch / (stem + "-tone.wav"), noise = scratch / (stem + "-noise.wav");
    const std::string source = scratch / (stem + "-source.wav");
    const std::string flac = scratch / (stem + ".flac");
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "1.6", "sine", "440",
                           "gain", "-6"}), "");
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", noise, "synth", "0.77", "whitenoise",
                           "gain", "-6"}), "");
    EXPECT_EQ(MakeFixture({"sox", tone, noise, source}), "");
    EXPECT_EQ(MakeFixture({"flac", "-s", "-f", "-o", flac, source}), "");
    if (damaged) {
        std::string bytes = PNTest::ReadFile(flac);
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        PNTest::WriteFile(flac, bytes);
    }
    return flac;
}

// What flac itself recovers, in frames.
std::string FlacRecoveredFrames(const PNTest::ScratchFolder& scratch, const std::string& flac)
{
    const std::string wav = scratch / "flac-recovered.wav";
    RunToolQuietly({"flac", "-s", "-d", "-F", "-f", "-o", wav, flac});
    return RunToolQuietly({"soxi", "-s", wav}).out;
}

TEST(ProgramDamagedFile, AScriptKeepsWhatFlacRecoversAndSaysSoOnce)
{
    if (!HaveDamageTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, sox and flac are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    // The toolkit starts even for a script: a display and empty per-user folders.
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    struct Case {
        const char* stem;
        bool damaged;
    } const cases[] = {{"whole", false}, {"damaged", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string flac = MakeFlac(scratch, c.stem, c.damaged);
        const std::string expected = FlacRecoveredFrames(scratch, flac);
        ASSERT_EQ(expected, "104517\n") << "flac recovers another length";
        const std::string frames = scratch / (std::string(c.stem) + "-frames.txt");
        const std::string script = scratch / "frames.scm";
        PNTest::WriteFile(script, "(let ((node (load-file-effect \"" + flac +
                                      "\" #t)))\n"
                                      "  (sound-effect-finish-processing node)\n"
                                      "  (call-with-output-file \"" + frames +
                                      "\" (lambda (port) (display (sound-effect-max-frame-count node) port)"
                                      " (newline port))))\n");
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult run = PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--script", script}, options);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(PNTest::ReadFile(frames), expected);
        EXPECT_EQ(Occurrences(run.out, flac + ": the FLAC file is damaged near"), c.damaged ? 1u : 0u) << run.out;
    }
}

TEST(ProgramDamagedFile, TheEditorOpensItWithOneWarning)
{
    if (!HaveDamageTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, sox and flac are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string flac = MakeFlac(scratch, "damaged", true);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    session.Start({flac});
    const std::string alert = session.WaitForWindow("^Damaged File$");
    ASSERT_FALSE(alert.empty()) << "no warning\n" << session.Log();
    session.Screenshot("1-warning");
    const std::string window = session.WaitForWindow("^damaged\\.flac");
    ASSERT_FALSE(window.empty()) << session.Log();
    ProgramSession::Keys(alert, {"Return"});
    ASSERT_TRUE(PNTest::WaitUntil([] { return ProgramSession::FindWindow("^Damaged File$").empty(); }))
        << session.Log();
    // The sound is there, drawn in full; by then every read of the file is
    // done and no second warning came.
    EXPECT_TRUE(session.WaitUntilDrawn(window, "2-drawn")) << session.Log();
    EXPECT_TRUE(ProgramSession::FindWindow("^Damaged File$").empty()) << "a second warning";
    EXPECT_EQ(Occurrences(session.Log(), "Title: Damaged File"), 1u) << session.Log();
    ProgramSession::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(*exit, 0) << session.Log();
}

} // namespace
