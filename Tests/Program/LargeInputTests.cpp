// Files made to be slow, opened by a script of the real program: a WAV file
// with 20,000 unnamed cue points and an MP3 whose ID3v2 tag holds 25,000
// frames. Each opens, samples and tags, in well under the 2 s the whole
// process may take beyond an idle start (they took 20 s and 2.5 s while
// markers were numbered in n² and libmpg123 parsed the tag itself);
// bench/HostileTags.cpp has the precise figures.

#include "Program/support/ProgramSession.h"
#include "Support/HostileFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunToolQuietly;
using PNTest::ScratchFolder;

struct TimedRun {
    PNTest::ToolResult result;
    double seconds = 0;
};

TimedRun RunTimedScript(const std::string& script)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const auto start = std::chrono::steady_clock::now();
    TimedRun run{PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--script", script}, options), 0};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// Opens the file as a document (samples through the cache, then the tags)
// and prints its frame count, its marker count and its first and last marker.
std::string OpenScript(const std::string& path)
{
    return "(let* ((node (load-file-effect \"" + path +
           "\" #t))\n"
           "       (markers (sound-effect-list-markers node)))\n"
           "  (sound-effect-finish-processing node)\n"
           "  (format #t \"frames ~a markers ~a~%\" (sound-effect-max-frame-count node) (length markers))\n"
           "  (unless (null? markers)\n"
           "    (format #t \"first ~s last ~s~%\" (car markers) (list-ref markers (1- (length markers))))))\n";
}

// soxi's frame count, without its line break.
std::string FrameCount(const std::string& path)
{
    const std::vector<std::string> lines = PNTest::TextLines(RunToolQuietly({"soxi", "-s", path}).out);
    return lines.empty() ? std::string() : lines.front();
}

TEST(ProgramLargeInput, ThousandsOfCuePointsOrTagFramesOpenAtOnce)
{
    for (const char* tool : {"Xvfb", "sox", "soxi", "lame", "mpg123"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << "Xvfb, sox, lame and mpg123 are needed";
        }
    ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    const std::string cues = scratch / "cues.wav";
    PNTest::WriteFile(cues, PNTest::CuePointsWAV(20000));
    const std::string source = scratch / "source.wav", plain = scratch / "plain.mp3";
    const std::string tagged = scratch / "tagged.mp3", decoded = scratch / "decoded.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "2", "sine", "440"}),
              "");
    ASSERT_EQ(MakeFixture({"lame", "--quiet", "-b", "128", source, plain}), "");
    PNTest::WriteFile(tagged, PNTest::ManyFramesID3Tag(25000) + PNTest::ReadFile(plain));
    // mpg123 on the MP3 without the tag: the frames the program must find.
    ASSERT_EQ(RunToolQuietly({"mpg123", "-q", "-w", decoded, plain}).exitCode, 0);
    const std::string mp3Frames = FrameCount(decoded), cueFrames = FrameCount(cues);
    ASSERT_FALSE(mp3Frames.empty());
    ASSERT_EQ(cueFrames, "44100");

    // What a start costs on this machine now, with nothing to open.
    const std::string idle = scratch / "idle.scm";
    PNTest::WriteFile(idle, "(display \"idle\")\n");
    const TimedRun idleRun = RunTimedScript(idle);
    ASSERT_EQ(idleRun.result.exitCode, 0) << idleRun.result.out;

    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> expected; // lines the script prints
    } const cases[] = {
        {"20,000 unnamed cue points", cues,
         {"frames " + cueFrames + " markers 20000",
          "first (0 . \"Marker 1\") last (39998 . \"Marker 20000\")"}},
        {"25,000 ID3 frames", tagged, {"frames " + mp3Frames + " markers 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = scratch / "open.scm";
        PNTest::WriteFile(script, OpenScript(c.path));
        const TimedRun run = RunTimedScript(script);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
        for (const std::string& line : c.expected)
            EXPECT_NE(run.result.out.find(line + "\n"), std::string::npos) << line << "\n" << run.result.out;
        // The quadratic opens took tens of seconds; a sanitized build runs the
        // program's own tag reader several times slower, so there only the
        // result counts (bench/HostileTags.cpp has the figures).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.seconds, idleRun.seconds + 2.0) << "an idle start took " << idleRun.seconds << " s";
#endif
        RecordProperty(c.path == cues ? "cue_points_open_seconds" : "id3_frames_open_seconds",
                       std::to_string(run.seconds));
    }
}

} // namespace
