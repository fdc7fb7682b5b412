// The real program reading files whose names lie or whose bytes are hostile,
// and exporting onto a disk that fills up or in a form nothing here writes,
// through scripts (--script) with a display and empty per-user folders of
// the test's own. What was written is read with metaflac and ffprobe; what
// the program said is read from the files its script writes.

#include "Program/support/ProgramSession.h"
#include "Support/FullFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::Trimmed;

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// A Scheme string literal of the text.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// Runs `body` as the program's script; its exit status and what it printed.
PNTest::ToolResult RunContentScript(const PNTest::ScratchFolder& scratch, const std::string& body)
{
    const std::string script = scratch / "script.scm";
    PNTest::WriteFile(script, body);
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    return PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--script", script}, options);
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Tagged FLAC, MP3 and ALAC files, each under a name that says another
// kind, opened and exported: the tags read from what the file holds
// reach the exported file, where metaflac and ffprobe find them.
TEST(ProgramFileContent, AFileNamedForAnotherKindKeepsItsTags)
{
    if (!HaveTools({"Xvfb", "sox", "flac", "metaflac", "lame", "ffmpeg", "ffprobe", "soxi"})) {
        GTEST_SKIP() << "Xvfb, sox, flac, metaflac, lame, ffmpeg and ffprobe are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    const std::string source = scratch / "source.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", source, "synth", "1.5", "sine", "440",
                           "gain", "-6"}), "");
    const std::string flac = scratch / "tagged.flac";
    ASSERT_EQ(MakeFixture({"flac", "-s", "-f", "-o", flac, source}), "");
    ASSERT_EQ(MakeFixture({"metaflac", "--set-tag=TITLE=Lied", "--set-tag=ARTIST=Alpha", "--set-tag=ALBUM=Platte",
                           flac}), "");
    const std::string mp3 = scratch / "tagged.mp3";
    ASSERT_EQ(MakeFixture({"lame", "--quiet", "--tt", "Song", "--ta", "Band", "--tl", "Record", source, mp3}), "");
    const std::string m4a = scratch / "tagged.m4a";
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-y", "-i", source, "-c:a", "alac", "-metadata", "title=Lied",
                           "-metadata", "artist=Alpha", "-metadata", "album=Platte", m4a}), "");

    struct Case {
        const char* name;         // what the file is called
        const std::string* bytes; // which file it holds
        const char* exported;     // the export's name and format
        const char* format;
    } const cases[] = {
        {"flac-named.wav", &flac, "from-wav.flac", "'(flac (bit-depth . 16))"},
        {"flac-named.mp3", &flac, "from-mp3.flac", "'(flac (bit-depth . 16))"},
        {"mp3-named.m4a", &mp3, "from-m4a.mp3", "'(mp3 (bitrate . 192))"},
        {"mp3-named.flac", &mp3, "from-flac.mp3", "'(mp3 (bitrate . 192))"},
        // The MP3 decoder, tried first, would find MPEG frames in it.
        {"m4a-named.mp3", &m4a, "from-mp3-m4a.flac", "'(flac (bit-depth . 16))"},
    };
    std::string body;
    for (const Case& c : cases) {
        PNTest::WriteFile(scratch / c.name, PNTest::ReadFile(*c.bytes));
        body += "(let ((node (load-file-effect " + Quoted(scratch / c.name) + " #t)))\n"
                "  (sound-effect-finish-processing node)\n"
                "  (call-with-output-file " + Quoted(scratch / (std::string(c.name) + ".said")) +
                "    (lambda (port) (write (sound-effect-export-sound node " + Quoted(scratch / c.exported) + " " +
                c.format + ") port))))\n";
    }
    const PNTest::ToolResult run = RunContentScript(scratch, body);
    ASSERT_EQ(run.exitCode, 0) << run.out;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PNTest::ReadFile(scratch / (std::string(c.name) + ".said")), "#f") << "the export failed";
        const std::string exported = scratch / c.exported;
        if (c.bytes != &mp3) {
            EXPECT_EQ(RunTool({"metaflac", "--show-tag=TITLE", "--show-tag=ARTIST", "--show-tag=ALBUM", exported}).out,
                      "TITLE=Lied\nARTIST=Alpha\nALBUM=Platte\n");
            EXPECT_EQ(RunTool({"soxi", "-s", exported}).out, RunTool({"soxi", "-s", source}).out);
        } else {
            const auto tag = [&](const char* key) {
                return Trimmed(RunTool({"ffprobe", "-v", "error", "-show_entries", std::string("format_tags=") + key,
                                        "-of", "default=nw=1:nk=1", exported})
                                   .out);
            };
            EXPECT_EQ(tag("title"), "Song");
            EXPECT_EQ(tag("artist"), "Band");
            EXPECT_EQ(tag("album"), "Record");
        }
    }
}

// Files the program cannot read: the script's error names the file and what
// is wrong with it, and, where readers were tried, which and what each said.
TEST(ProgramFileContent, AnUnreadableFileIsNamedWithWhatIsWrong)
{
    if (!HaveTools({"Xvfb", "sox", "flac"})) {
        GTEST_SKIP() << "Xvfb, sox and flac are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    const std::string wav = scratch / "whole.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "1", "sine", "440"}), "");
    const std::string flac = scratch / "whole.flac";
    ASSERT_EQ(MakeFixture({"flac", "-s", "-f", "-o", flac, wav}), "");
    const std::string whole = PNTest::ReadFile(wav);
    ASSERT_GT(whole.size(), 1000u);
    std::string damaged = whole;
    damaged.replace(12, 4, "fmX "); // the fmt chunk no reader can find
    std::mt19937 generator(106);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = char(generator());
    noise[0] = 'N'; // by chance no sound file's first bytes

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
        const char* readers; // a reader that is named, or null
    } const cases[] = {
        {"truncated.wav", whole.substr(0, 30), "it is truncated: its WAV header announces ", "SndFile: "},
        {"random.wav", noise, "its format is unknown: it begins as no sound file that Peltrane reads.", "SndFile: "},
        {"damaged.wav", damaged, "its WAV header is damaged.", "SndFile: "},
        {"truncated.flac", PNTest::ReadFile(flac).substr(0, 20), "it is truncated: 20 bytes are too few for a FLAC",
         "FLAC: "},
        {"empty.mp3", "", "the file is empty.", nullptr},
        {"missing.wav", "", "File does not exist.", nullptr},
    };
    std::string body;
    for (const Case& c : cases) {
        if (std::string(c.name) != "missing.wav")
            PNTest::WriteFile(scratch / c.name, c.bytes);
        body += "(catch #t (lambda () (load-file-effect " + Quoted(scratch / c.name) + " #t))\n"
                "  (lambda (key name message arguments rest)\n"
                "    (call-with-output-file " + Quoted(scratch / (std::string(c.name) + ".said")) +
                "      (lambda (port) (display (apply format #f message arguments) port)))))\n";
    }
    const PNTest::ToolResult run = RunContentScript(scratch, body);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = PNTest::ReadFile(scratch / (std::string(c.name) + ".said"));
        const std::string lead = "Failed loading file \"" + scratch / c.name + "\": ";
        EXPECT_EQ(said.rfind(lead + c.reason, 0), 0u) << said;
        if (c.readers) {
            EXPECT_NE(said.find(std::string("Readers tried: ") + c.readers), std::string::npos) << said;
        }
        EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    }
}

// A batch over files no reader takes: each is named with what is wrong
// with it, and nothing is written for it.
TEST(ProgramFileContent, ABatchNamesAnInputItCannotReadAndWhy)
{
    if (!HaveTools({"Xvfb"})) {
        GTEST_SKIP() << "Xvfb is needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    const std::string batch = scratch / "louder.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"louder\") (effects (gain 6)) (format flac))\n");
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } const cases[] = {
        {"words.wav", "NOT A SOUND, only words in a file", "its format is unknown: "},
        {"cut.wav", std::string("RIFF\x24\x10\0\0WAVEfmt ", 16), "it is truncated: its WAV header announces 4140 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = scratch / c.name;
        PNTest::WriteFile(input, c.bytes);
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult run = PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--run-batch", batch, input}, options);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find(input + ": Failed loading file \"" + input + "\": " + c.reason), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Throw to key"), std::string::npos) << run.out;
        const std::string stem = std::string(c.name).substr(0, std::string(c.name).find('.'));
        EXPECT_NE(RunToolQuietly({"test", "-e", scratch / (stem + "-louder.flac")}).exitCode, 0);
    }
}

// The editor asked to open a file no reader takes: its box names the file
// and says what is wrong with it and which readers were tried.
TEST(ProgramFileContent, TheEditorSaysWhyAFileCannotBeOpened)
{
    if (!HaveTools({"Xvfb", "openbox", "xdotool"})) {
        GTEST_SKIP() << "Xvfb, openbox and xdotool are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path(), {"file-content", true});
    ASSERT_TRUE(session.Ready());
    const std::string path = scratch / "random.wav";
    std::mt19937 generator(107);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = char(generator());
    noise[0] = 'N';
    PNTest::WriteFile(path, noise);

    session.Start({path});
    const std::string box = ProgramSession::WaitForWindow("^The document \"random\\.wav\" could not be opened$");
    ASSERT_FALSE(box.empty()) << session.Log();
    session.Screenshot("open-refused");
    const std::string log = session.Log();
    // The box's text, as the log has it (a line of its own for each of the text's lines).
    EXPECT_NE(log.find("could not be opened: Couldn't open the file. It may be corrupt or a file format that Peltrane "
                       "doesn't recognize.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("]  could not read file: its format is unknown: it begins as no sound file that Peltrane reads. "
                       "Readers tried: SndFile: "),
              std::string::npos)
        << log;
    ProgramSession::Keys(box, {"Return"}, 50, true);
    EXPECT_TRUE(PNTest::WaitUntil([&] { return ProgramSession::FindWindow("could not be opened").empty(); }));
}

// Exports that fail: onto a disk that fills up part-way (WAV, FLAC, Ogg
// Vorbis, MP3), and in a form no exporter here writes. The message's first
// line is the cause; no line is empty and none names an exporter that does
// not write the file type; nothing is left on the disk.
TEST(ProgramFileContent, AFailedExportLeadsWithItsCause)
{
    if (!HaveTools({"Xvfb", "sox"})) {
        GTEST_SKIP() << "Xvfb and sox are needed";
    }
    PNTest::FullFolder disk("size=160k");
    if (disk.Path().empty()) {
        GTEST_SKIP() << "no small file system: " << disk.Why();
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    // Noise: no coding makes 20 s of it fit in 160 KiB.
    const std::string source = scratch / "noise.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", source, "synth", "20", "whitenoise",
                           "gain", "-3"}), "");

    struct Case {
        const char* name;
        bool onFullDisk;
        const char* format;
        std::string firstLine; // before the destination's path for a full disk
        const char* exporter;  // the exporter whose line follows, or null
    } const cases[] = {
        {"x.wav", true, "'(wave (bit-depth . 16))", "No space left on device: '", "SndFile: "},
        {"x.flac", true, "'(flac (bit-depth . 16))", "No space left on device: '", "FLAC: "},
        {"x.ogg", true, "'(ogg (vbr . #t) (vbr-quality . 5))", "No space left on device: '", "Vorbis: "},
        {"x.mp3", true, "'(mp3 (bitrate . 320))", "No space left on device: '", nullptr},
        {"x.sd2", false, "'(sd2)", "No exporter here writes sd2 files.", nullptr},
    };
    std::string body = "(let ((node (load-file-effect " + Quoted(source) + " #t)))\n"
                       "  (sound-effect-finish-processing node)\n";
    for (const Case& c : cases) {
        const std::string destination = (c.onFullDisk ? disk.Path() : scratch.Path()) + "/" + c.name;
        body += "  (call-with-output-file " + Quoted(scratch / (std::string(c.name) + ".said")) +
                "    (lambda (port) (display (or (sound-effect-export-sound node " + Quoted(destination) + " " +
                c.format + ") \"exported\") port)))\n";
    }
    body += ")\n";
    const PNTest::ToolResult run = RunContentScript(scratch, body);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = (c.onFullDisk ? disk.Path() : scratch.Path()) + "/" + c.name;
        const std::string said = PNTest::ReadFile(scratch / (std::string(c.name) + ".said"));
        const std::string expected =
            c.onFullDisk ? c.firstLine + destination + "' could not be written." : c.firstLine;
        EXPECT_EQ(FirstLine(said), expected) << said;
        if (c.exporter) {
            EXPECT_EQ(said.find(std::string("\n") + c.exporter), FirstLine(said).size()) << said;
        }
        EXPECT_EQ(said.find("\n\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("CoreAudio"), std::string::npos) << said;
        EXPECT_EQ(said.find("unknown format"), std::string::npos) << said;
        EXPECT_NE(RunToolQuietly({"test", "-e", destination}).exitCode, 0) << "a file was left";
    }
    EXPECT_EQ(PNTest::FolderEntries(disk.Path()), std::vector<std::string>{}) << "a temporary file was left";
}

} // namespace
