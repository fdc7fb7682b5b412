// Saving and exporting nodes, called from Scheme: saving tasks to every kind
// of sound file and to movies, cancelled or dropped midway; the exports the
// scripts wait for; and a document's linked movie. The nodes are documents
// opened from sox tones and ffmpeg movies; soxi, ffprobe and metaflac say
// what was written.

#include "EffectStack/support/GraphTesting.h"
#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "MetaData/Markers.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/ExportPreparation.h"
#include "SchemeFunctions/SavingProcedures.h"
#include "SchemeFunctions/SavingTask.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/SchemeEval.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Sample rate of the gated and the unprocessed node, in frames a second.
constexpr double kRate = 44100;
// 1,323,000 frames, the length of tone.flac. A lossless export must report exactly this number.
constexpr long kToneFrames = 30 * 44100; // 30 s
// The codec test writes this number as a plain 3 in its Scheme code, so the two must change
// together.
constexpr int kToneDocument = 3;
// The base for the movie test, which adds its case number: the four cases open documents 8 to 11,
// so none meets the document of an earlier case.
constexpr int kMovieDocument = 7;
// Stays out of gDocuments, so that looking it up gives null. The codec test writes it as a plain
// 999.
constexpr int kNoDocument = 999;

// The open documents by number, for ByNumber. The pointers own nothing: the fixture's engines_
// does, so an entry has to be erased before its engine is destroyed.
std::map<int, PN::WaveViewEngine*> gDocuments;

// The tests have no current document. Whatever needs one has to find it by the number it was
// given.
PN::WaveViewEngine* Current()
{
    return nullptr;
}

// Uses find rather than operator[], so that asking for an unknown number gives null and leaves no
// empty entry behind.
PN::WaveViewEngine* ByNumber(int number)
{
    auto found = gDocuments.find(number);
    return found == gDocuments.end() ? nullptr : found->second;
}

// What an observer heard: each value as `write` shows it (a real as "real"),
// with the time it arrived.
struct Notice {
    std::string value;
    double time;
};
// By observer number. SetUp clears it, because the tests reuse observer 1 and would otherwise find
// the end notice of an earlier test.
std::map<int, std::vector<Notice>> gNotices;

// The Scheme side of the notices: `(observer n)` in kPrelude wraps this with its number. The
// progress values differ from run to run, so their text is dropped and a test can tell progress
// from an end notice by comparing with "real".
void test_observe(int observer, SCM value)
{
    std::string text = "real";
    // Guile counts exact integers as real too, so a progress of 0 or 1 is recorded as "real" as
    // well. What is left keeps its written form: success is "#f", and a failure's text keeps its
    // quotes.
    if (!scm_is_real(value)) {
        // The string is allocated with malloc and belongs to the caller, hence the free once it is
        // copied into text.
        char* written = scm_to_utf8_string(scm_object_to_string(value, SCM_UNDEFINED));
        text = written;
        free(written);
    }
    gNotices[observer].push_back({text, PN::NowSeconds()});
}

// The reads of a gated node's samples past its first block wait until the test
// opens the gate: an export is then certainly under way and unfinished.
std::mutex gGateMutex;
// Signalled by SetGate; the readers waiting in GatedData look at gGateOpen again.
std::condition_variable gGateChanged;
// Guarded by gGateMutex, as the two values below are.
bool gGateOpen = true;
bool gReadsThrow = false; // guarded by gGateMutex
// When a reader last found the gate closed (0: not since it was closed); once
// set, the worker posts nothing more until the gate opens.
double gArrivedAtGate = 0; // guarded by gGateMutex

// Takes the lock because a reader on the worker's thread may be writing the time while the test
// polls for it.
double ArrivedAtGate()
{
    std::lock_guard<std::mutex> lock(gGateMutex);
    return gArrivedAtGate;
}

// Sets the whole state of the gate at once. Clearing the arrival time lets a test that closes the
// gate wait for a value above 0 and know that a reader came after the closing. Leaving out
// readsThrow also ends the throwing that an earlier call asked for.
void SetGate(bool open, bool readsThrow = false)
{
    std::lock_guard<std::mutex> lock(gGateMutex);
    gGateOpen = open;
    gReadsThrow = readsThrow;
    gArrivedAtGate = 0;
    gGateChanged.notify_all();
}

// Samples in memory whose reads stop at the gate, which lets a test hold an export in the middle
// of its work.
class GatedData : public PN::Testing::MemoryData {
public:
    using MemoryData::MemoryData;

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        // The read from frame 0 passes even a closed gate, so an export gets through its first
        // block before it is held.
        if (first > 0) {
            std::unique_lock<std::mutex> lock(gGateMutex);
            // Noted before the wait and only while the gate is closed, so a reader that passes an
            // open gate leaves the time at 0.
            if (!gGateOpen)
                gArrivedAtGate = PN::NowSeconds();
            // The wait releases the mutex, without which SetGate could not open the gate. A gate
            // left closed holds a reader for at most 120 s; then the read goes on, so that a
            // failing test does not hang for good.
            gGateChanged.wait_for(lock, std::chrono::seconds(120), [] { return gGateOpen; });
            // Looked at after the wait, so a gate can be opened and made to throw in one step. The
            // lock is still held here and is released as the exception leaves the block.
            if (gReadsThrow)
                throw std::runtime_error("the disk went away");
        }
        // Outside the block above, so the samples are copied without holding the gate's mutex.
        return MemoryData::DoGetSamplesForChannel(channel, out, first, count);
    }
};

// A stereo source of 10 s behind the gate. It has to be longer than the block an export reads
// first, or no read would start past frame 0 and meet the gate.
class GatedNode : public PN::Testing::SourceNode {
public:
    GatedNode() : SourceNode(2, kRate, kFrames) {}
    static constexpr PN::SampleTime kFrames = 10 * 44100;

protected:
    // Builds new data at each call. The gate's state is global, so SetGate acts on the data of
    // whichever gated node is being read.
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override
    {
        return std::make_shared<GatedData>(kRate, PN::Testing::RampChannels(2, kFrames));
    }
};

// The document must be in gDocuments, as the lookup's result is used without a null check: a test
// opens the document before it names it in Scheme.
PN::sound_effect test_document_node(int document)
{
    return PN::sound_effect(ByNumber(document)->Stack().CurrentEffect());
}

PN::sound_effect test_gated_node()
{
    return PN::sound_effect(boost::make_shared<GatedNode>());
}

// A node still processing: finishing it fails at once, outside any processor.
PN::sound_effect test_unprocessed_node()
{
    auto node = boost::make_shared<PN::Testing::SourceNode>(1, kRate, 100);
    // The whole length of the node, 100 frames of its one channel, is marked as being processed,
    // and the node as not processed.
    PN::Ensemble pending;
    pending.Add({0, 100});
    node->SetProcessing(PN::MCEnsemble(1, pending));
    node->SetProcessed(false);
    return PN::sound_effect(PN::SoundEffectPtr(node));
}

// Gives Scheme a colour value to pass where the waveform export takes one; which colour does not
// matter to the tests.
PN::color test_color()
{
    return PN::color{};
}

// Adds the procedures under test and the helpers above to the interpreter. The table is static, so
// its entries outlive this call.
void RegisterProcedures()
{
    PN::RegisterSavingSchemeProcedures();
    PN::RegisterMovieSchemeProcedures();
    PN::RegisterSoundEffectSchemeProcedures();
    static const PN::SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-observe", test_observe),
        PN_SCHEME_PROCEDURE("test-document-node", test_document_node),
        PN_SCHEME_PROCEDURE("test-gated-node", test_gated_node),
        PN_SCHEME_PROCEDURE("test-unprocessed-node", test_unprocessed_node),
        PN_SCHEME_PROCEDURE("test-color", test_color),
    };
    PN::AddSchemeProcedures(procedures);
}

// Evaluates Scheme code with the procedures above at hand. The result is text in which strings
// have no quotes, unlike in a Notice: the same failure reads the disk went away here and "the disk
// went away" there.
std::string Eval(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, RegisterProcedures);
}

// Evaluated by SetUp before each test, so both switches return to their defaults. The two
// procedures stand for settings which the saving code asks Scheme for; tests flip the variables
// with set!. The tasks table keeps the handles reachable, so that the collector does not finalise
// a running task. error-of drops the thunk's own result and answers no-error, or the error's key
// followed by its arguments.
const char* const kPrelude = R"(
(define speech-markers? #f)
(define (should-save-speech-markers) speech-markers?)
(define video-sync? #t)
(define (video-sync-enabled) video-sync?)
(define tasks (make-hash-table))
(define (observer n) (lambda (v) (test-observe n v)))
(define (error-of thunk)
  (catch #t (lambda () (thunk) 'no-error) (lambda (key . args) (cons key args))))
)";

// Makes a Scheme string literal. Nothing is escaped, so the text must hold no quote or backslash.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The threads that have not begun to end. A joined thread may stay listed
// for a moment after its join returned: the kernel wakes the joiner while the
// thread is still letting go of its memory, before it takes it off the list.
// Such a thread is marked as exiting from the start of its end on.
int ThreadCount()
{
    constexpr unsigned long kExiting = 0x4; // the kernel's PF_EXITING
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // The name may itself hold spaces or parentheses, so the search is for the last closing
        // one. The text is empty when the thread ended before its file could be read.
        if (stat.rfind(')') == std::string::npos)
            continue; // gone since it was listed
        // After the name in parentheses: the state, the parent, the group,
        // the session, the terminal, its group, then the flags.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string skipped;
        // From "S 1 1 1 0 -1 4194560" this drops the six fields up to -1 and leaves 4194560, which
        // is 0x400100. The bit 0x4 is not set in it, so that thread is counted.
        for (int i = 0; i < 6; ++i)
            fields >> skipped;
        unsigned long flags = 0;
        fields >> flags;
        if (!(flags & kExiting))
            ++count;
    }
    return count;
}

// The names of the process's threads, for a count that came out wrong.
std::string ThreadNames()
{
    // The kernel ends each name with a newline, which puts the names on separate lines in the
    // failure message.
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        names += PNTest::ReadFile(entry.path() / "comm");
    return names;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ffprobe's "key=value" lines for the entries asked of one stream or the format.
std::map<std::string, std::string> Probe(const std::string& path, const std::string& select,
                                         const std::string& entries)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    // An empty selection asks about no particular stream, so the option is left out altogether.
    if (!select.empty())
        argv.insert(argv.end(), {"-select_streams", select});
    argv.insert(argv.end(), {"-count_frames", "-show_entries", entries, "-of", "default=nw=1", path});
    const PNTest::ToolResult result = PNTest::RunTool(argv);
    // ASSERT cannot be used in a function that returns a value. After a failure the map lacks the
    // entries, and the callers' at() then throws, which ends the test.
    EXPECT_EQ(result.exitCode, 0) << path;
    std::map<std::string, std::string> values;
    size_t start = 0;
    // Splits the output into lines, the last of which may lack its newline. "channels=2\n" becomes
    // the entry channels with the value 2.
    while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        if (end == std::string::npos)
            end = result.out.size();
        const std::string line = result.out.substr(start, end - start);
        // The first equals sign divides key from value, so a value may contain further ones.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values;
}

// Gives each test an interpreter, a main loop, an empty output folder and the document lookup. A
// test opens documents with Open, starts tasks from Scheme under a number that is both observer
// and key in the tasks table, and runs the main loop in WaitForEnd until the end notice is in.
class SavingProcedures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The sources are made once and shared by the tests of this fixture, since running the
        // tools for each test would be slow. Results go to out_ so that the sources stay as they
        // are.
        sources_ = new PNTest::ScratchFolder;
        const PNTest::ScratchFolder& s = *sources_;
        // MakeFixture answers with an empty string on success. The 16 bit stereo tone carries a
        // title, which the FLAC exports must keep.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "--comment",
                                       "TITLE=Harbour at Dawn", s / "tone.flac", "synth", "30", "sine", "440"}), "");
        // 3 s of 10 frames a second over 3 s of PCM sound; a copy in MP4 with AAC.
        ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "mpeg4", "-c:a",
                                       "pcm_s16le", s / "movie.mkv"}), "");
        // The picture is copied, not encoded again, so both movies hold the same video stream.
        ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-i", s / "movie.mkv", "-c:v", "copy", "-c:a", "aac",
                                       s / "movie.mp4"}), "");
        // Half a second at 44100 is 22050 frames, the number the synchronous export is checked
        // against.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", s / "sound.wav", "synth", "0.5", "sine",
                                       "220"}), "");
        PNTest::WriteFile(s / "text.mkv", "not a movie at all\n");
    }

    static void TearDownTestSuite()
    {
        delete sources_;
        sources_ = nullptr;
    }

    void SetUp() override
    {
        // Comes before the first Eval, which needs the interpreter made ready.
        PNTest::PrepareEngineTest(scheme_);
        PN::SetDocumentEngineLookup(&Current, &ByNumber);
        Eval(kPrelude);
        gNotices.clear();
        SetGate(true);
    }

    void TearDown() override
    {
        // Must come first: deleting a task waits for its worker, and a worker held at the gate
        // would block the deletion below until its wait ran out.
        SetGate(true);
        // A test may have deleted its handle already or ended early. The catch lets the loop reach
        // the remaining tasks if one deletion raises an error.
        Eval("(hash-for-each (lambda (k t) (catch #t (lambda () (delete-effect-saving-task t)) (lambda _ #f))) tasks)"
             "(hash-clear! tasks)");
        // Lets what the workers posted run while the documents and the lookup are still there.
        PNTest::TestMainLoop::Instance().Settle();
        // The entries go before the engines they point to; the lookup itself is taken away last.
        for (auto& [number, engine] : engines_)
            gDocuments.erase(number);
        engines_.clear();
        PN::SetDocumentEngineLookup(nullptr, nullptr);
    }

    static std::string Source(const std::string& name) { return *sources_ / name; }

    // A document opened from `path`, once its sound is all read.
    PN::WaveViewEngine& Open(int number, const std::string& path)
    {
        auto engine = std::make_unique<PN::WaveViewEngine>(number, path);
        PN::SoundEffectPtr node = engine->Stack().CurrentEffect();
        // Runs the main loop while waiting. An EXPECT, because a function returning a reference
        // cannot use ASSERT.
        EXPECT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([&] { return node->IsProcessed(); },
                                                              std::chrono::seconds(120)))
            << path;
        // Taken before the move. The engine itself stays where it is when its unique_ptr moves
        // into the map, so the reference holds until the document is closed.
        PN::WaveViewEngine& opened = *engine;
        gDocuments[number] = engine.get();
        engines_[number] = std::move(engine);
        return opened;
    }

    // Waits until observer `n` heard something that is not progress.
    bool WaitForEnd(int n)
    {
        // Only the latest notice is looked at: progress is "real", anything else is the end, be it
        // "#f" or a failure's text. Gives false when 300 s pass without one.
        return PNTest::TestMainLoop::Instance().RunUntil(
            [n] { return !gNotices[n].empty() && gNotices[n].back().value != "real"; }, std::chrono::seconds(300));
    }

    // Declared first and so destroyed last: the engines, the folder and the interpreter go while
    // the main loop still exists.
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder out_;
    std::map<int, std::unique_ptr<PN::WaveViewEngine>> engines_;
    static PNTest::ScratchFolder* sources_;
};

PNTest::ScratchFolder* SavingProcedures::sources_ = nullptr;

TEST_F(SavingProcedures, SavingTasksWriteEverySoundFormat)
{
    PN::WaveViewEngine& engine = Open(kToneDocument, Source("tone.flac"));
    // At 1 s and 2 s. The second name opens with a quotation mark, and the checks below expect it
    // in a FLAC file only when speech markers are switched on.
    engine.Stack().CurrentEffect()->SetMarkers(
        PN::Markers({PN::Marker(44100, "Intro"), PN::Marker(88200, "\"spoken words")}, false));
    struct Case {
        const char* name;
        const char* format;
        const char* extension;
        bool speechMarkers;
        bool lossless; // the exact frame count; else the length within 0.1 s
    } cases[] = {
        {"wave", "'(wave)", "wav", false, true},
        {"flac", "'(flac)", "flac", false, true},
        {"flac with speech markers", "'(flac)", "flac", true, true},
        {"mp3", "'(mp3 (bitrate . 128))", "mp3", false, false},
        {"ogg", "'(ogg)", "ogg", false, false},
        {"m4a", "'(m4a (codec . aac))", "m4a", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string path = out_ / ("out" + std::to_string(n) + "." + c.extension);
        // Read before the task starts, so that elapsed covers the whole export and the limit on
        // notices below is not set too low.
        const double started = PN::NowSeconds();
        Eval(std::string("(set! speech-markers? ") + (c.speechMarkers ? "#t" : "#f") + ")");
        // The last argument is the document's number; 0 stands for none, which is enough for a
        // sound file.
        Eval("(hash-set! tasks " + std::to_string(n) + " (sound-effect-start-saving-task (test-document-node " +
             std::to_string(kToneDocument) + ") " + Quoted(path) + " (observer " + std::to_string(n) + ") " +
             c.format + " 0))");
        ASSERT_TRUE(WaitForEnd(n));
        const double elapsed = PN::NowSeconds() - started;
        const std::vector<Notice>& heard = gNotices[n];
        EXPECT_EQ(heard.back().value, "#f");
        // The end notice is the last one, the rest are progress.
        const size_t reals = heard.size() - 1;
        EXPECT_GE(reals, 1u);
        // At most one notice for every 1/60 s the export took, plus the first.
        EXPECT_LE(double(reals), elapsed * 60 + 1);

        const auto stream = Probe(path, "a:0", "stream=sample_rate,channels:format=duration");
        EXPECT_EQ(stream.at("sample_rate"), "44100");
        EXPECT_EQ(stream.at("channels"), "2");
        if (c.lossless) {
            EXPECT_EQ(PNTest::RunTool({"soxi", "-s", path}).out, std::to_string(kToneFrames) + "\n");
        } else {
            // A lossy encoder works in packets of fixed size and may pad the sound, so its length
            // is compared with a tolerance and not by frames.
            EXPECT_NEAR(std::stod(stream.at("duration")), 30.0, 0.1);
        }

        if (std::string(c.extension) == "flac") {
            const std::string list = PNTest::RunTool({"metaflac", "--list", path}).out;
            // The title comes from the source file's tags, the marker from SetMarkers: both have
            // to reach the new file.
            EXPECT_TRUE(Contains(list, "TITLE=Harbour at Dawn")) << list;
            EXPECT_TRUE(Contains(list, "=Intro")) << list;
            EXPECT_EQ(Contains(list, "spoken words"), c.speechMarkers) << list;
        }
        if (std::string(c.extension) == "m4a") {
            const std::string chapters =
                PNTest::RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of", "csv=p=0", path}).out;
            EXPECT_TRUE(Contains(chapters, "Intro")) << chapters;
        }
    }
}

TEST_F(SavingProcedures, ACancelledOrDroppedTaskIsSilentAndLeavesNothing)
{
    const std::string path = out_ / "kept.wav";
    PNTest::WriteFile(path, "the file that was there");
    // Counted before a task exists, so that a worker left running after the deletion shows as one
    // thread too many.
    const int threads = ThreadCount();
    struct Case {
        const char* name;
        int cancels;
        // Dropped without a cancel, the worker is let go while the handle's
        // destruction waits for it: the destination may or may not be replaced.
        bool keepsDestination;
    } cases[] = {
        {"cancelled", 1, true},
        {"cancelled twice", 2, true},
        {"dropped", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gNotices.clear();
        SetGate(false);
        Eval("(hash-set! tasks 1 (sound-effect-start-saving-task (test-gated-node) " + Quoted(path) +
             " (observer 1) '(wave) 0))");
        // From here on the worker is known to be held in the middle of its export, so the cancel
        // or drop cannot come too late.
        ASSERT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([] { return ArrivedAtGate() > 0; }));
        const double arrived = ArrivedAtGate();
        for (int i = 0; i < c.cancels; ++i)
            Eval("(effect-saving-task-cancel-task (hash-ref tasks 1))");
        // What was posted before the stop lapses with it: nothing more arrives.
        const size_t heard = gNotices[1].size();
        std::thread opener;
        if (c.cancels > 0) {
            // Past the throttle (the last progress was posted before the worker
            // reached the gate), so that its next progress call hears of the cancel.
            PNTest::TestMainLoop::Instance().RunUntil([&] { return PN::NowSeconds() - arrived > 0.05; });
            SetGate(true);
        } else {
            // The deletion below blocks this thread until the worker ends, and the worker is held
            // at the gate. Another thread therefore has to open it, a little later so that the
            // deletion is already waiting.
            opener = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                SetGate(true);
            });
        }
        // Returns once the worker has been joined.
        Eval("(delete-effect-saving-task (hash-ref tasks 1))");
        // A std::thread destroyed while still joinable ends the process.
        if (opener.joinable())
            opener.join();
        // At most, not exactly: a thread that has nothing to do with the task may have ended
        // meanwhile.
        EXPECT_LE(ThreadCount(), threads) << ThreadNames();
        PNTest::TestMainLoop::Instance().Settle();
        EXPECT_EQ(gNotices[1].size(), heard);
        if (c.keepsDestination) {
            EXPECT_EQ(PNTest::ReadFile(path), "the file that was there");
        }
        // Holds for the dropped task too, since a finished save replaces kept.wav under the same
        // name. A temporary file left behind would show as a second entry.
        EXPECT_EQ(PNTest::FolderEntries(out_.Path()), std::vector<std::string>{"kept.wav"});
    }
}

TEST_F(SavingProcedures, AWriterThatThrowsEndsWithItsText)
{
    // The gate is open, so nothing waits: the first block is read and the next read throws in the
    // middle of the file.
    SetGate(true, true);
    const std::string path = out_ / "thrown.wav";
    Eval("(hash-set! tasks 1 (sound-effect-start-saving-task (test-gated-node) " + Quoted(path) +
         " (observer 1) '(wave) 0))");
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(gNotices[1].back().value, "\"the disk went away\"");
    // The synchronous export hands the same text back as its result instead of raising an error.
    EXPECT_EQ(Eval("(sound-effect-export-sound (test-gated-node) " + Quoted(path) + " '(wave))"), "the disk went away");
    EXPECT_TRUE(PNTest::FolderEntries(out_.Path()).empty());
}

// A document save replaces only its destination: files of the user's named
// like temporary files stay, a read-only file is refused and kept byte for
// byte, and a symbolic link is saved through to the file it leads to.
TEST_F(SavingProcedures, ASaveTouchesNothingButItsDestination)
{
    const std::string sound = PNTest::ReadFile(Source("sound.wav")); // made by sox
    const std::vector<std::string> lookAlikes = {"mix.tmp-backup.wav", "mix.tmp-Final2.wav", "mix.tmp-notes1.wav"};
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", out_ / "real"}), "");
    struct Case {
        const char* name;
        std::string saved;      // the path given to the save
        std::string written;    // the file that must hold the new sound
        mode_t mode;            // of the existing destination
        const char* failure;    // part of the notice, null on success
    } cases[] = {
        {"beside look-alikes", out_ / "mix.wav", out_ / "mix.wav", 0644, nullptr},
        {"read-only", out_ / "locked.wav", out_ / "locked.wav", 0444, "is read-only"},
        {"through a link", out_ / "link.wav", out_ / "real/linked.wav", 0640, nullptr},
    };
    for (const std::string& name : lookAlikes)
        PNTest::WriteFile(out_ / name, sound);
    // The target is relative to the link's own folder. It does not exist yet; the third case
    // writes it before saving.
    ASSERT_EQ(symlink("real/linked.wav", (out_ / "link.wav").c_str()), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        PNTest::WriteFile(c.written, sound);
        // Sets the mode outright, since the mode of a newly written file depends on the umask.
        ASSERT_EQ(chmod(c.written.c_str(), c.mode), 0);
        Eval("(hash-set! tasks " + std::to_string(n) + " (sound-effect-start-saving-task (test-gated-node) " +
             Quoted(c.saved) + " (observer " + std::to_string(n) + ") '(wave) 0))");
        ASSERT_TRUE(WaitForEnd(n));
        const std::string outcome = gNotices[n].back().value;
        if (c.failure) {
            EXPECT_TRUE(Contains(outcome, c.failure)) << outcome;
            EXPECT_TRUE(PNTest::ReadFile(c.written) == sound) << "the refused file changed";
        } else {
            EXPECT_EQ(outcome, "#f");
            // The node's ramp differs from the tone that was there, so equal bytes would mean the
            // save never reached this file.
            EXPECT_FALSE(PNTest::ReadFile(c.written) == sound) << "not saved";
        }
        struct stat status;
        ASSERT_EQ(stat(c.written.c_str(), &status), 0);
        // The mask takes away the file type and leaves the permission bits: a file of mode 0640
        // must still have 0640 after being replaced.
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        for (const std::string& name : lookAlikes)
            EXPECT_TRUE(PNTest::ReadFile(out_ / name) == sound) << name;
    }
    struct stat link;
    // lstat looks at the link itself, where stat would follow it. A save that replaced the link by
    // a plain file would show here.
    ASSERT_EQ(lstat((out_ / "link.wav").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(PNTest::FolderEntries(out_ / "real"), std::vector<std::string>{"linked.wav"});
    // The three look-alikes and mix.wav, locked.wav, link.wav and the folder real: seven entries.
    EXPECT_EQ(PNTest::FolderEntries(out_.Path()).size(), lookAlikes.size() + 4) << "no temporary file is left";
}

TEST_F(SavingProcedures, AHandleDroppedOffTheMainThreadIsDestroyedOnIt)
{
    SetGate(false);
    std::optional<PN::effect_saving_task> handle;
    // The observer is made by evaluating Scheme, which needs Guile mode. Building the handle in
    // C++ lets the test choose the thread that drops it.
    PN::WithGuile([&] {
        handle.emplace(PN::CancelableTaskPtr(new PN::SavingTaskImpl(
            PN::sound_effect(boost::make_shared<GatedNode>()), out_ / "late.wav", scm_c_eval_string("(observer 1)"),
            PN::FormatSettings(), false, 0)));
    });
    ASSERT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([] { return ArrivedAtGate() > 0; }));
    // Counted with the worker alive and held at the gate, so it is included.
    const int threads = ThreadCount();
    // As the collector's finaliser thread would: the worker is not joined there.
    std::thread finaliser([&] { handle.reset(); });
    finaliser.join();
    // The finaliser has ended and the worker has not: dropping the handle there neither waited for
    // the worker nor ended it.
    EXPECT_EQ(ThreadCount(), threads);
    SetGate(true);
    // Once the gate is open the worker can finish, and running the main loop gives the task's
    // destruction its turn on this thread.
    EXPECT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([&] { return ThreadCount() < threads; },
                                                          std::chrono::seconds(60)));
    PNTest::TestMainLoop::Instance().Settle();
    // Progress posted before the handle went may arrive; the end notice may not.
    for (const Notice& notice : gNotices[1])
        EXPECT_EQ(notice.value, "real");
}

TEST_F(SavingProcedures, MovieTasksNeedVideoSyncAndADocument)
{
    const int threads = ThreadCount();
    Eval("(set! video-sync? #f)");
    // Left open after the format, so that each use adds its document number and the closing
    // parentheses.
    const std::string start = "(sound-effect-start-saving-task (test-gated-node) " + Quoted(out_ / "m.mkv") +
                              " (observer 1) '(mkv) ";
    EXPECT_EQ(Eval("(error-of (lambda () " + start + "5)))"),
              "(error-start-saving start-saving-task Video Sync is not enabled. #f #f)");
    // The refusal reaches the caller as a Scheme error, and no worker has been started by then.
    EXPECT_EQ(ThreadCount(), threads);
    // The mended lower-level twin reports the same way.
    EXPECT_EQ(Eval("(error-of (lambda () (new-effect-saving-task (test-gated-node) " + Quoted(out_ / "m.mkv") +
                   " (observer 1) '(mkv) #f 5)))"),
              "(error-start-saving start-saving-task Video Sync is not enabled. #f #f)");
    Eval("(set! video-sync? #t)");
    EXPECT_EQ(Eval("(error-of (lambda () " + start + "0)))"),
              "(error-start-saving start-saving-task A document ID is required to save a movie. #f #f)");
    EXPECT_EQ(ThreadCount(), threads);

    // An unknown number is not refused at the start: the task begins, and its failure arrives as
    // the end notice.
    Eval("(hash-set! tasks 1 " + start + std::to_string(kNoDocument) + "))");
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(gNotices[1].back().value, "\"No document found with provided ID.\"");
    // A document without a movie.
    Open(kToneDocument, Source("sound.wav"));
    Eval("(hash-set! tasks 2 (sound-effect-start-saving-task (test-document-node " + std::to_string(kToneDocument) +
         ") " + Quoted(out_ / "n.mkv") + " (observer 2) '(mkv) " + std::to_string(kToneDocument) + "))");
    ASSERT_TRUE(WaitForEnd(2));
    EXPECT_EQ(gNotices[2].back().value, "\"The document has no video.\"");
    EXPECT_FALSE(std::filesystem::exists(out_ / "m.mkv"));
}

TEST_F(SavingProcedures, SynchronousExportsAnswerWithTheFailuresText)
{
    Open(kToneDocument, Source("sound.wav"));
    const std::string node = "(test-document-node " + std::to_string(kToneDocument) + ")";
    const std::string color = " (test-color)";
    std::string colors;
    for (int i = 0; i < 7; ++i)
        colors += color;
    // Nine arguments. The seven colours make 16, and cutting one colour's text off the front of
    // the list leaves 15.
    const std::string waveform = "(sound-effect-export-waveform " + node + " " + Quoted(out_ / "w.png") +
                                 " 0.0 1.0 #f #f 3 #t #f";
    struct Case {
        const char* name;
        std::string code;
        std::string expected;
        std::string written; // a file that must exist afterwards
    } cases[] = {
        {"a wave format to .mp3", "(sound-effect-export-sound " + node + " " + Quoted(out_ / "x.mp3") + " '(wave))",
         "Can't export an wave file with the .mp3 extension.", ""},
        {"a movie format", "(sound-effect-export-sound " + node + " " + Quoted(out_ / "x.mkv") + " '(mkv))",
         "ExportSound() can't be used to export videos.", ""},
        {"a wave file", "(sound-effect-export-sound " + node + " " + Quoted(out_ / "x.wav") + " '(wave))", "#f",
         "x.wav"},
        {"waveform with 16 arguments", "(error-of (lambda () " + waveform + colors + ")))", "no-error", ""},
        {"waveform with 15 arguments", "(car (error-of (lambda () " + waveform + colors.substr(color.size()) + "))))",
         "wrong-number-of-args", ""},
        {"an unprocessed node",
         "(car (error-of (lambda () (sound-effect-export-sound (test-unprocessed-node) " + Quoted(out_ / "u.wav") +
             " '(wave)))))",
         "finish-processing-error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Eval(c.code), c.expected);
        if (!c.written.empty()) {
            EXPECT_EQ(PNTest::RunTool({"soxi", "-s", out_ / c.written}).out, "22050\n");
        }
    }
    // Of the calls above just the wave export leaves a file; the refused ones must not leave an
    // empty or partial one.
    EXPECT_EQ(PNTest::FolderEntries(out_.Path()), std::vector<std::string>{"x.wav"});

    // Starts here so that log lines from the calls above are not counted.
    PNTest::LogCapture log;
    const std::string missing = out_ / "missing.mkv";
    const std::string answer = Eval("(sound-effect-export-video " + node + " " + Quoted(out_ / "v.mkv") +
                                    " '(mkv) " + Quoted(missing) + " #f)");
    EXPECT_TRUE(Contains(answer, "FDHandle::FDHandle open()")) << answer;
    // The failure must be logged once as an error, besides being returned as text.
    int lines = 0;
    for (const auto& [level, line] : log.Lines())
        lines += level == PN::LogLevel::Error && Contains(line, "sound_effect::export_video(): ");
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(std::filesystem::exists(out_ / "v.mkv"));
}

TEST_F(SavingProcedures, ALinkedMovieNamesItsCodecAndStaysOnAFailedLink)
{
    // One line of the short name, a comma and the long name. The expected pair is cut from it:
    // with "ab,cd\n" the comma is at 2 and the length is 6, so two characters from position 3 give
    // cd, without the newline.
    const std::string source = PNTest::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,codec_long_name", "-of", "csv=p=0",
                                                Source("movie.mkv")})
                                   .out;
    Open(kToneDocument, Source("sound.wav"));
    // The cases run in order on one document and build on each other: the failed link is expected
    // to leave the movie linked by the second case.
    struct Case {
        const char* name;
        std::string code;
        std::string expected;
    } cases[] = {
        {"nothing linked yet", "(list (original-movie-path 3) (has-video-linked 3) (get-video-codec 3))",
         "(#f #f #f)"},
        {"a movie", "(link-video-file 3 " + Quoted(Source("movie.mkv")) + ") (get-video-codec 3)",
         "(" + source.substr(0, source.find(',')) + " . " +
             source.substr(source.find(',') + 1, source.size() - source.find(',') - 2) + ")"},
        {"its path", "(list (original-movie-path 3) (has-video-linked 3))",
         "(" + Source("movie.mkv") + " #t)"},
        {"a file that is not there",
         "(let ((e (error-of (lambda () (link-video-file 3 " + Quoted(Source("none.mkv")) +
             "))))) (list (car e) (original-movie-path 3)))",
         "(pn-error " + Source("movie.mkv") + ")"},
        {"a sound without a picture", "(link-video-file 3 " + Quoted(Source("sound.wav")) + ") (get-video-codec 3)",
         "#f"},
        {"a file that is no movie",
         "(link-video-file 3 " + Quoted(Source("text.mkv")) + ") (car (error-of (lambda () (get-video-codec 3))))",
         "pn-error"},
        {"no document",
         "(link-video-file 999 " + Quoted(Source("movie.mkv")) +
             ") (list (original-movie-path 999) (has-video-linked 999) (video-transcode 999) (get-video-codec "
             "999))",
         "(#f #f #f #f)"},
        {"the frame stitcher's message", "(clear-last-frame-stitcher-error) (last-frame-stitcher-error)", "#f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.code), c.expected) << c.name;
}

TEST_F(SavingProcedures, MoviesKeepTheirPictureUnderTheNodesSound)
{
    struct Case {
        const char* name;
        const char* source;
        const char* format;
        const char* extension;
        bool task; // a saving task of the document, else the synchronous export
        bool closeDocument; // the document closes as soon as its task started
    } cases[] = {
        {"mkv task", "movie.mkv", "'(mkv)", "mkv", true, false},
        {"mp4 task", "movie.mp4", "'(mp4-video (codec . aac))", "mp4", true, false},
        {"mkv task of a closed document", "movie.mkv", "'(mkv)", "mkv", true, true},
        {"mkv export", "movie.mkv", "'(mkv)", "mkv", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const int document = kMovieDocument + n;
        PN::WaveViewEngine& engine = Open(document, Source(c.source));
        // Without transcoding the picture's stream is copied, which is why codec and frame count
        // below must equal the source's.
        engine.SetTranscodeVideo(false);
        ASSERT_TRUE(engine.HasVideoLinked());
        EXPECT_EQ(Eval("(video-transcode " + std::to_string(document) + ")"), "#f");
        const std::string path = out_ / ("movie" + std::to_string(n) + "." + c.extension);
        const std::string node = "(test-document-node " + std::to_string(document) + ")";
        if (c.task) {
            Eval("(hash-set! tasks " + std::to_string(n) + " (sound-effect-start-saving-task " + node + " " +
                 Quoted(path) + " (observer " + std::to_string(n) + ") " + c.format + " " +
                 std::to_string(document) + "))");
            // The lookup forgets the document before its engine is destroyed. The running task
            // must then finish with what it took at its start.
            if (c.closeDocument) {
                gDocuments.erase(document);
                engines_.erase(document);
            }
            ASSERT_TRUE(WaitForEnd(n));
            EXPECT_EQ(gNotices[n].back().value, "#f");
        } else {
            // The synchronous export is given the movie's path, not a document's number.
            EXPECT_EQ(Eval("(sound-effect-export-video " + node + " " + Quoted(path) + " " + c.format + " " +
                           Quoted(Source(c.source)) + " #f)"),
                      "#f");
        }
        const auto in = Probe(Source(c.source), "v:0", "stream=codec_name,nb_read_frames");
        const auto out = Probe(path, "v:0", "stream=codec_name,nb_read_frames");
        EXPECT_EQ(out.at("codec_name"), in.at("codec_name"));
        // 30 frames, 3 s at 10 a second. Both files are counted by decoding them, so a dropped or
        // doubled frame shows.
        EXPECT_EQ(out.at("nb_read_frames"), in.at("nb_read_frames"));
        const auto sound = Probe(path, "a:0", "stream=sample_rate,channels:format=duration");
        EXPECT_EQ(sound.at("sample_rate"), "44100");
        // The movie's tone has one channel, and the document's node keeps it.
        EXPECT_EQ(sound.at("channels"), "1");
        EXPECT_NEAR(std::stod(sound.at("duration")), 3.0, 0.15);
    }
}

TEST(MovieTimeMap, TheNodesOwnDateGivesWholeFrames)
{
    auto node = boost::make_shared<PN::Testing::SourceNode>(1, 48000.0, 48000 * 4);
    const PN::VideoTimeMap map = PN::MovieTimeMap(node->Date(), node->FrameRate(), node);
    // Times are cut down to a whole frame, not rounded: 1.23456789 s is 59259.26 frames and gives
    // 59259 / 48000 = 1.2345625 s. The last time, just under 4 s, must stay on frame 191999, the
    // node's last.
    for (double t : {0.0, 0.25, 1.0 / 3, 1.23456789, 3.9999999})
        EXPECT_DOUBLE_EQ(map(t), std::trunc(t * 48000) / 48000) << t;
    // A date the node does not hold has no source time.
    EXPECT_EQ(PN::MovieTimeMap(node->Date() + 100000, 48000.0, node)(1.0), -1.0);
    // The frame map takes a list of output times and gives pairs of the place in that list and the
    // source time; here 0.5 s is at place 0 and 1 s at place 1.
    const PN::VideoFrameMap frames = PN::MovieFrameMap(node->Date(), 48000.0, node);
    EXPECT_EQ(frames({0.5, 1.0}), (std::vector<std::pair<int, double>>{{0, 0.5}, {1, 1.0}}));
}

} // namespace
