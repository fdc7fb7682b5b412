// What a script run exports with a front cover and markers, read by the tools
// other programs use: the picture keeps its bytes and MIME type and is typed
// front cover, whichever road it took into the tags (from a tagged file
// through the scripts, or through an image well); MP3 chapters end where the
// next begins under a top-level table of contents; an AAC M4A is as long as
// the document; WavPack carries the cover and the markers, and the program
// reads all of them back.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;

constexpr long long kFrames = 130000;
constexpr int kRate = 44100;

// The first attached picture's bytes, as ffmpeg hands them on.
std::string AttachedPicture(const std::string& path)
{
    return RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "image2pipe",
                    "-"})
        .out;
}

// ffprobe's value of one entry of the first audio stream.
std::string AudioStreamEntry(const std::string& path, const std::string& entry)
{
    std::string out = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + entry,
                               "-of", "default=nw=1:nk=1", path})
                          .out;
    return out.substr(0, out.find('\n'));
}

// "time base|start|end|title" for each chapter ffprobe shows.
std::vector<std::string> ProbedChapters(const std::string& path)
{
    const std::string out = RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of", "compact=p=0:nk=1",
                                     "-show_entries", "chapter=start,end,time_base:chapter_tags=title", path})
                                .out;
    return PNTest::TextLines(out);
}

struct Export {
    const char* file;
    const char* settings;              // the scripts' export settings
    std::vector<std::string> mutagen;  // lines mutagen-inspect shows
    bool frontCoverByFFprobe;          // ffprobe calls the picture "Cover (front)"
    std::vector<std::string> chapters; // as ffprobe shows them, with their ends; none when not checked
    const char* markers;               // as the program reads them back
    std::vector<std::string> atomic;   // lines AtomicParsley -t shows
};

TEST(ProgramExports, CoversAndChaptersReachOtherProgramsAndComeBack)
{
    for (const char* tool :
         {"Xvfb", "sox", "soxi", "ffmpeg", "ffprobe", "eyeD3", "mutagen-inspect", "wvunpack", "AtomicParsley"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());

    const std::string tone = scratch / "tone.wav", cover = scratch / "cover.png", tagged = scratch / "tagged.mp3";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth",
                                   "130000s", "sine", "440", "gain", "-6"}),
              "");
    ASSERT_EQ(RunTool({"soxi", "-s", tone}).out, std::to_string(kFrames) + "\n");
    ASSERT_EQ(PNTest::MakeFixture(
                  {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1", cover}),
              "");
    const std::string coverBytes = PNTest::ReadFile(cover);
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "1",
                                   "-c:a", "libmp3lame", tagged}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"eyeD3", "-Q", "--add-image", cover + ":FRONT_COVER", tagged}), "");

    const std::string size = std::to_string(coverBytes.size());
    const char* exact = "((0 . \"One\") (44100 . \"Two\") (100000 . \"Three\"))";
    const std::vector<std::string> mp4Chapters = {"1/44100|0|44100|One", "1/44100|44100|100000|Two",
                                                  "1/44100|100000|130000|Three"};
    const Export exports[] = {
        // Chapters count whole milliseconds.
        {"out.mp3", "'(mp3 (bitrate . 128))",
         {"APIC=cover front,  (image/png, " + size + " bytes)", "CHAP=chapter0 time=0..1000",
          "CHAP=chapter1 time=1000..2267", "CHAP=chapter2 time=2267..2947", "CTOC=toc flags=3"},
         true,
         {"1/1000|0|1000|One", "1/1000|1000|2267|Two", "1/1000|2267|2947|Three"},
         "((0 . \"One\") (44100 . \"Two\") (99974 . \"Three\"))"},
        // Gapless players read the priming (1024), the padding (48) and the length (130000).
        {"out.m4a", "'(m4a (codec . aac) (bitrate . 128))",
         {"covr=[" + size + " bytes of data]",
          "iTunSMPB=MP4FreeForm(b' 00000000 00000400 00000030 000000000001FBD0 00000000"},
         false, mp4Chapters, exact,
         {"Atom \"covr\" contains: 1 piece of artwork",
          "[com.apple.iTunes;iTunSMPB] contains:  00000000 00000400 00000030 000000000001FBD0"}},
        {"alac.m4a", "'(m4a (codec . alac) (bit-depth . 16))", {"covr=[" + size + " bytes of data]"}, false,
         // Without an edit list the movie keeps counting milliseconds.
         {"1/1000|0|1000|One", "1/1000|1000|2268|Two", "1/1000|2268|2948|Three"},
         "((0 . \"One\") (44100 . \"Two\") (100019 . \"Three\"))",
         {"Atom \"covr\" contains: 1 piece of artwork"}},
        {"out.wv", "'(wavpack)",
         {"Cover Art (Front)=[" + std::to_string(coverBytes.size() + 10) + " bytes]", "TITLE \"Two\"",
          "REM SAMPLE_POSITION 100000"},
         false, {}, exact},
        {"out.wav", "'(wave (bit-depth . 16))", {"APIC=cover front,  (image/png, " + size + " bytes)"}, true, {},
         exact},
        {"out.aiff", "'(aiff (bit-depth . 16))", {"APIC=cover front,  (image/png, " + size + " bytes)"}, true, {},
         exact},
    };
    struct Road {
        const char* name;
        const char* artwork; // a Scheme expression for the picture
    } const roads[] = {
        // The cover of a tagged file, handed over by the scripts as their image object.
        {"from-file", "(assq-ref (sound-effect-get-metadata (load-file-effect tagged #t)) 'artwork)"},
        // The tag dialog's road: the picture an image well shows, as the scripts read it.
        {"from-well", "(let* ((w (create-window \"Well\" #f #f #t #f #f (lambda (message . rest) #t) #f))\n"
                      "       (well (add-image-well-view (window-content-view w) (make-rect 0 0 100 100))))\n"
                      "  (view-set-scm-value well (cons \"cover.png\" (file-bytes cover)))\n"
                      "  (view-get-value well))"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string folder = scratch / road.name;
        ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", folder}), "");
        std::string script = "(use-modules (ice-9 binary-ports) (rnrs bytevectors))\n"
                             "(define tone \"" + tone + "\")\n(define tagged \"" + tagged + "\")\n(define cover \"" +
                             cover + "\")\n"
                             "(define (file-bytes path)\n"
                             "  (list->string (map integer->char (bytevector->u8-list\n"
                             "    (call-with-input-file path get-bytevector-all #:binary #t)))))\n"
                             "(define artwork " + std::string(road.artwork) + ")\n"
                             "(define node (sound-effect-set-markers\n"
                             "  (sound-effect-update-metadata (load-file-effect tone #t)\n"
                             "    `((title . \"Covered\") (artwork . ,artwork)))\n"
                             "  '((0 . \"One\") (44100 . \"Two\") (100000 . \"Three\"))))\n"
                             "(define (read-back path)\n"
                             "  (let* ((back (load-file-effect path #t))\n"
                             "         (art (assq-ref (sound-effect-get-metadata back) 'artwork)))\n"
                             "    (call-with-output-file (string-append path \".txt\")\n"
                             "      (lambda (port) (write (list (sound-effect-max-frame-count back)\n"
                             "                                  (sound-effect-list-markers back)) port)))\n"
                             "    (when art (copy-file (image-image-cache-file art) (string-append path \".cover\")))))\n";
        for (const Export& e : exports) {
            const std::string out = folder + "/" + e.file;
            script += "(let ((failure (sound-effect-export-sound node \"" + out + "\" " + e.settings +
                      ")))\n  (when failure (error \"export failed\" failure)))\n(read-back \"" + out + "\")\n";
        }
        const std::string scriptFile = folder + "/export.scm";
        PNTest::WriteFile(scriptFile, script);
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult run = PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--script", scriptFile}, options);
        ASSERT_EQ(run.exitCode, 0) << run.out;

        for (const Export& e : exports) {
            SCOPED_TRACE(e.file);
            const std::string out = folder + "/" + e.file;
            EXPECT_EQ(AttachedPicture(out), coverBytes) << "the picture's own bytes";
            const std::string listing = RunTool({"mutagen-inspect", out}).out;
            for (const std::string& line : e.mutagen)
                EXPECT_NE(listing.find(line), std::string::npos) << line << " not in\n" << listing;
            if (e.frontCoverByFFprobe) {
                const std::string streams = RunTool({"ffprobe", "-v", "error", "-show_streams", out}).out;
                EXPECT_NE(streams.find("TAG:comment=Cover (front)"), std::string::npos) << streams;
            }
            // Exactly the document's frames, for other readers and for the program.
            const std::string timeBase = AudioStreamEntry(out, "time_base");
            if (timeBase == "1/44100") {
                EXPECT_EQ(AudioStreamEntry(out, "duration_ts"), std::to_string(kFrames));
            }
            const std::string back = PNTest::ReadFile(out + ".txt");
            EXPECT_EQ(back, "(" + std::to_string(kFrames) + " " + e.markers + ")");
            EXPECT_EQ(PNTest::ReadFile(out + ".cover"), std::string("image/png") + '\0' + coverBytes)
                << "the program reads the same picture back";
            if (!e.chapters.empty()) {
                EXPECT_EQ(ProbedChapters(out), e.chapters);
            }
            if (!e.atomic.empty()) {
                const std::string atoms = RunTool({"AtomicParsley", out, "-t"}).out;
                for (const std::string& line : e.atomic)
                    EXPECT_NE(atoms.find(line), std::string::npos) << line << " not in\n" << atoms;
            }
        }
        // The MP3 cover as eyeD3 lists it, its table of contents and chapters
        // as eyeD3's library reads them, and the WavPack cover as wvunpack does.
        const std::string eyed3 = RunTool({"eyeD3", "--no-color", folder + "/out.mp3"}).out;
        EXPECT_NE(eyed3.find("FRONT_COVER Image: [Size: " + size + " bytes] [Type: image/png]"), std::string::npos)
            << eyed3;
        const std::string chapters =
            RunTool({"/usr/bin/python3", "-c",
                     "import sys, eyed3\n"
                     "t = eyed3.load(sys.argv[1]).tag\n"
                     "for toc in t.table_of_contents:\n"
                     "    print('toc', toc.element_id.decode(), toc.toplevel, toc.ordered,"
                     " ','.join(c.decode() for c in toc.child_ids))\n"
                     "for c in t.chapters:\n"
                     "    print('chapter', c.element_id.decode(), c.times.start, c.times.end, c.title)\n",
                     folder + "/out.mp3"})
                .out;
        EXPECT_EQ(chapters, "toc toc True True chapter0,chapter1,chapter2\n"
                            "chapter chapter0 0 1000 One\n"
                            "chapter chapter1 1000 2267 Two\n"
                            "chapter chapter2 2267 2947 Three\n");
        const std::string wavpack = RunTool({"wvunpack", "-ss", folder + "/out.wv"}).out;
        EXPECT_NE(wavpack.find("Cover Art (Front): " + size + "-byte binary item (png)"), std::string::npos) << wavpack;
    }
}

} // namespace
