// The scripts' document procedures, called from Scheme: on numbers that name
// no document, and on engines opened from sox tones (a stereo current
// document 1 and a four-channel document 2) on a JACK dummy server whose
// first output comes back as input 0.

#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/GlobalPlayerGain.h"
#include "AudioIO/Streamers.h"
#include "Effects/RecordingViewSpan.h"
#include "EffectStack/support/GraphTesting.h"
#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/support/ToneOnJack.h"
#include "OpenGL/WavePainterMainController.h"
#include "OpenGL/WaveRuler.h"
#include "PreviewCache/CacheNode.h"
#include "SchemeFunctions/DocumentProcedures.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/Selection.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SoundFile/LoudnessSettings.h"
#include "Support/LogCapture.h"
#include "Utils/Assert.h"
#include "Support/RunTool.h"
#include "Support/SchemeEval.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>

namespace {

constexpr PN::SampleTime kFrames = 96000; // 2 s at 48 kHz
// A block of 4800 frames at 48 kHz, as measured below, holds 44.1 periods of this tone.
constexpr double kToneHz = 441.0;
const std::string kDevice = "JACK Audio Connection Kit / io / system";
namespace AudioHW = PN::AudioHW;

// The documents the lookup answers with; 0 is the current one when set.
std::map<int, PN::WaveViewEngine*> gDocuments;
// Zero means that no document is current. The tests switch between 0 and 1 to try number 0 with
// and without a current document.
int gCurrent = 0;

PN::WaveViewEngine* Current()
{
    return gCurrent ? gDocuments[gCurrent] : nullptr;
}

// Uses find and not the subscript, so that asking for an unknown number such as 999 does not add
// an empty entry to the map.
PN::WaveViewEngine* ByNumber(int number)
{
    auto found = gDocuments.find(number);
    return found == gDocuments.end() ? nullptr : found->second;
}

// A new stereo node of silence, for add-effect.
PN::sound_effect test_new_node()
{
    return PN::sound_effect(boost::make_shared<PN::Testing::SourceNode>(2, 48000.0, 4800, 0.0f));
}

void RegisterProcedures()
{
    PN::RegisterDocumentSchemeProcedures();
    PN::RegisterSoundEffectSchemeProcedures();
    PN::RegisterSelectionSchemeProcedures();
    PN::RegisterCanvasControllerSchemeProcedures();
    // The table is static and so outlives this call. It adds a procedure of the test's own beside
    // the real ones, giving the scripts a node that belongs to no document.
    static const PN::SchemeProcedure procedures[] = {PN_SCHEME_PROCEDURE("test-new-node", test_new_node)};
    PN::AddSchemeProcedures(procedures);
}

std::string Eval(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, RegisterProcedures);
}

// This error-of gives the key together with all its arguments, so a test can compare the message
// as well as the kind of error.
const char* const kPrelude = R"(
(define (error-of thunk)
  (catch #t (lambda () (thunk) 'no-error) (lambda (key . args) (cons key args))))
)";

using PNTest::Channel;
using PNTest::ToneSource;

// The correlation of the samples with the best-fitting phase of the tone.
double ToneCorrelation(const std::vector<float>& samples)
{
    // s and c are the products of the samples with sine and cosine; ss, cc and sc are the products
    // of the two waves with each other, and energy is that of the samples. Together they are all a
    // least-squares fit needs.
    double s = 0, c = 0, energy = 0, ss = 0, cc = 0, sc = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        // The phase starts at 0 for each call, wherever the samples were taken from. The fit finds
        // the phase itself, so the block's place in the recording does not matter.
        const double phase = 2 * std::numbers::pi * kToneHz * double(n) / PNTest::kJackRate;
        const double x = samples[n];
        s += x * std::sin(phase);
        c += x * std::cos(phase);
        ss += std::sin(phase) * std::sin(phase);
        cc += std::cos(phase) * std::cos(phase);
        sc += std::sin(phase) * std::cos(phase);
        energy += x * x;
    }
    // Projection onto the plane of sin and cos (nearly orthogonal over whole periods).
    const double det = ss * cc - sc * sc;
    // Solves the two equations a*ss + b*sc = s and a*sc + b*cc = c. The sc terms matter when a
    // block does not hold whole periods, where sine and cosine are not quite orthogonal.
    const double a = (s * cc - c * sc) / det, b = (c * ss - s * sc) / det;
    // This is the energy of the fitted tone, the part of the samples that the sine and cosine
    // explain.
    const double fitted = a * s + b * c;
    // A pure tone gives 1 at any level and phase; if half the energy is something else, the result
    // is about 0.707. Silence gives 0 and avoids a division by zero, and the inner max keeps a
    // rounding error below zero out of the root.
    return energy > 0 ? std::sqrt(std::max(0.0, fitted) / energy) : 0;
}

class DocumentProcedures : public PNTest::EngineOnJack {
protected:
    void SetUp() override
    {
        // The base class comes first, as the engines opened below need what it sets up.
        PNTest::EngineOnJack::SetUp();
        PNTest::PrepareEngineTest(scheme_);
        // From here on the procedures find their engine through these two functions, so a test
        // decides with gDocuments and gCurrent what a document number means.
        PN::SetDocumentEngineLookup(&Current, &ByNumber);
        const std::string stereo = folder_ / "tone.wav", quad = folder_ / "quad.wav";
        PNTest::MakeToneWav(stereo, kFrames);
        // Half a second at 48000 frames per second gives the 24000 frames passed to OpenProcessed
        // for document 2.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-c", "4", "-b", "16", quad, "synth", "0.5", "sine", "220"}),
                  "");
        stereoEngine_ = PNTest::OpenProcessed(1, stereo, kFrames);
        quadEngine_ = PNTest::OpenProcessed(2, quad, 24000);
        stereo_ = stereoEngine_.get();
        // The map holds plain pointers; the two unique_ptr members own the engines.
        gDocuments = {{1, stereo_}, {2, quadEngine_.get()}};
        gCurrent = 1;
        Eval(kPrelude);
        // Forgets the script calls recorded while the documents were opened, so that the tests
        // count from zero.
        scheme_.Clear();
    }
    void TearDown() override
    {
        // The lookup is emptied before the engines are destroyed, so a script call made during the
        // teardown finds no document and not a dangling pointer.
        gDocuments.clear();
        gCurrent = 0;
        // stereo_ is still null when SetUp stopped early, for example because sox failed.
        // Otherwise playback and recording end before the engine is destroyed.
        if (stereo_)
            stereo_->StopRecordingAndPlaying();
        stereoEngine_.reset();
        quadEngine_.reset();
        // The loop comes to rest after the engines are gone and before the base class takes down
        // what it set up.
        loop_->Settle();
        PNTest::EngineOnJack::TearDown();
    }

    // Declared before the engines, so the folder with their sound files is destroyed after them.
    PNTest::ScratchFolder folder_;
    std::unique_ptr<PN::WaveViewEngine> stereoEngine_, quadEngine_;
    PN::WaveViewEngine* stereo_ = nullptr;
};

TEST_F(DocumentProcedures, ANumberWithoutADocumentGivesEachProceduresNeutralValue)
{
    // What each procedure gives for document n (~a in place of n).
    struct Case {
        const char* call;
        const char* expected;
    } cases[] = {
        {"(redraw-document-opengl ~a)", "#<unspecified>"},
        {"(undo ~a)", "#<unspecified>"},
        {"(redo ~a)", "#<unspecified>"},
        {"(dynamic-zoom ~a 100 #t)", "#<unspecified>"},
        {"(visible-area ~a)", "()"},
        {"(set-visible-area ~a '(10 . 20))", "#<unspecified>"},
        {"(vertical-zoom ~a)", "1.0"},
        {"(set-vertical-zoom ~a 2.0)", "#<unspecified>"},
        {"(set-vertical-zoom ~a 2.0 #t)", "#<unspecified>"},
        {"(can-record ~a)", "#f"},
        {"(start-recording ~a (test-new-node) 0.0 100 #t #f)", "#<unspecified>"},
        {"(stop-recording ~a)", "#<unspecified>"},
        {"(pause-recording ~a #t)", "#<unspecified>"},
        {"(set-play-through ~a #t)", "#<unspecified>"},
        {"(is-recording ~a)", "#f"},
        {"(is-recording-paused ~a)", "#f"},
        {"(visible-glitch-count ~a)", "0"},
        {"(glitches ~a)", "#f"},
        {"(samples-recorded ~a)", "0"},
        {"(samples-seen ~a)", "0"},
        {"(let ((r (recorder-device-frame-rate ~a))) (list r (exact? r)))", "(0 #t)"},
        {"(start-playing ~a #f)", "#<unspecified>"},
        {"(start-playing-ext ~a #f (test-new-node))", "#<unspecified>"},
        {"(start-playing-ext ~a #f (test-new-node) #f)", "#<unspecified>"},
        {"(start-playing-ext ~a #f (test-new-node) #f #f)", "#<unspecified>"},
        {"(stop-playing ~a)", "#<unspecified>"},
        {"(is-playing ~a)", "#f"},
        {"(is-scrubbing ~a)", "#f"},
        {"(set-player-gain ~a 0.5)", "#<unspecified>"},
        {"(set-player-loops ~a #t)", "#<unspecified>"},
        {"(set-player-speedup ~a 1.5)", "#<unspecified>"},
        {"(set-player-preserve-pitch ~a #t)", "#<unspecified>"},
        {"(error-of (lambda () (current-effect ~a)))", "(no-current-effect current-effect no current document #f #f)"},
        {"(add-effect ~a (test-new-node))", "#<unspecified>"},
        {"(selection-channel-count (current-selection ~a))", "0"},
        {"(set-selection ~a (make-simple-selection 0 10 '(0)))", "#<unspecified>"},
        {"(insert-position ~a)", "0"},
        {"(player-start-position ~a)", "0"},
        {"(cursor-position ~a)", "0"},
        {"(cursor-channels ~a)", "()"},
        {"(set-cursor-position ~a 5)", "#<unspecified>"},
        {"(set-cursor-channels ~a '(0))", "#<unspecified>"},
    };
    // The two numbers take different paths: 0 asks for the current document, of which there is
    // none, and 999 is looked up in the map and not found.
    for (int number : {0, 999}) {
        // SetUp made document 1 current; without this line, the calls with 0 would act on it.
        gCurrent = 0; // no document is current
        for (const Case& c : cases) {
            std::string call = c.call;
            // Replaces the first ~a only, which is enough because each call names the document
            // once.
            call.replace(call.find("~a"), 2, std::to_string(number));
            EXPECT_EQ(Eval(call), c.expected) << call;
        }
    }
    EXPECT_EQ(stereo_->GetCursorPosition().Position(), 0) << "document 1 was left alone";
    EXPECT_TRUE(scheme_.CallsOf("player-started").empty());

    // The process-wide procedures take no number.
    struct Setting {
        // These calls change settings of the whole process. The first entry sets the player gain
        // to 0.5, and the second one puts it back to 1.0 for the tests that follow.
        const char* call;
        const char* expected;
    } settings[] = {
        {"(begin (set-global-player-gain 0.5) (global-player-gain))", "0.5"},
        {"(begin (set-global-player-gain 1.0) (global-player-gain))", "1.0"},
        {"(lock-channels-together #f)", "#<unspecified>"},
        {"(set-time-format 'time)", "#<unspecified>"},
        {"(set-loudness-integrator-window-length 0.0)", "#<unspecified>"},
        {"(set-loudness-mode 'unweighted)", "#<unspecified>"},
        {"(set-use-time-reference #f)", "#<unspecified>"},
        {"(set-recording-visible 0.0)", "#<unspecified>"},
        {"(enable-input-spinner)", "#<unspecified>"},
        {"(has-effect-processing)", "#f"},
    };
    for (const Setting& s : settings)
        EXPECT_EQ(Eval(s.call), s.expected) << s.call;

    // Nothing in process: the assertion is reported and the scripts get '().
    std::vector<std::string> reported;
    // The handler collects the text of each failed expression. It refers to the local vector, so
    // it has to be taken out again before the vector goes out of scope.
    PN::SetAssertionHandler([&](const PN::AssertionContext& context) { reported.push_back(context.expression); });
    EXPECT_EQ(Eval("(effect-processing)"), "()");
    PN::SetAssertionHandler({});
    // The procedure still returns a value after the failed assertion, and the assertion is
    // reported exactly once.
    EXPECT_EQ(reported, std::vector<std::string>{"eff"});
}

TEST_F(DocumentProcedures, StartRecordingOnANumberWithoutADocumentStillEnablesTheInput)
{
    // Switched off first, so that the input can be on afterwards only through the call under test.
    AudioHW::SetInputEnabled(false);
    // The node comes from document 1 and is valid, so the number 999 is the one thing that does
    // not resolve.
    EXPECT_EQ(Eval("(start-recording 999 (current-effect 1) 0.0 48000 #t #f)"), "#<unspecified>");
    EXPECT_TRUE(AudioHW::InputEnabled());
    EXPECT_FALSE(stereo_->IsRecording());
}

TEST_F(DocumentProcedures, AnInvalidInputDeviceRaisesItsSentenceAndLeavesTheDocument)
{
    const PN::SoundEffectPtr before = stereo_->Stack().CurrentEffect();
    // The name is stored here without being applied, so the missing device comes to light when the
    // recording starts.
    AudioHW::SetInputDeviceName("No such device / io / nowhere");
    EXPECT_EQ(Eval("(error-of (lambda () (start-recording 1 (current-effect 1) 0.0 48000 #t #f)))"),
              "(pn-error start-recording The selected input device is invalid. #f #f)");
    EXPECT_FALSE(stereo_->IsRecording());
    // Comparing the node shows that the refused start added no step to the document's effects.
    EXPECT_EQ(stereo_->Stack().CurrentEffect(), before);
    // The device name belongs to the process, so the real one is put back for later tests.
    AudioHW::SetInputDeviceName(kDevice);
}

TEST_F(DocumentProcedures, PlayingAndStoppingTellTheScriptsOnceEach)
{
    EXPECT_EQ(Eval("(begin (start-playing 1 #f) (is-playing 1))"), "#t");
    EXPECT_EQ(Eval("(begin (stop-playing 1) (is-playing 1))"), "#f");
    EXPECT_EQ(Eval("(begin (stop-playing 1) (is-playing 1))"), "#f") << "stopping again tells nobody";
    // The counts run over all three calls above, so the second stop, with nothing playing, must
    // not add a call.
    EXPECT_EQ(scheme_.CallsOf("player-started").size(), 1u);
    EXPECT_EQ(scheme_.CallsOf("player-stopped").size(), 1u);
}

TEST_F(DocumentProcedures, TheStartOfPlaybackGetsTheFlagsOfEachForm)
{
    // The short form plays the document without the feeder thread. The extended form has both
    // flags on unless told otherwise: its fourth argument sets playDocument and its fifth
    // useFeederThread.
    struct Case {
        const char* call;
        const char* flags;
    } cases[] = {
        {"(start-playing 1 #f)", "playDocument: 1, useFeederThread: 0"},
        {"(start-playing-ext 1 #f (current-effect 1))", "playDocument: 1, useFeederThread: 1"},
        {"(start-playing-ext 1 #f (current-effect 1) #f)", "playDocument: 0, useFeederThread: 1"},
        {"(start-playing-ext 1 #f (current-effect 1) #f #f)", "playDocument: 0, useFeederThread: 0"},
        {"(start-playing-ext 1 #t (current-effect 1) #t #f)", "playDocument: 1, useFeederThread: 0"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
        PNTest::LogCapture log;
        Eval(c.call);
        EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, c.flags)) << c.call;
        EXPECT_TRUE(stereo_->IsPlaying()) << c.call;
        Eval("(stop-playing 1)");
    }
    // Too few arguments are refused by the procedure's own choice among its forms, and its message
    // uses the name with underscores.
    EXPECT_EQ(Eval("(error-of (lambda () (start-playing-ext 1 #f)))"),
              "(misc-error start-playing-ext No matching method for generic function `start_playing_ext' () #f)");
    // With six arguments the call is refused for their number. Only the key is compared here.
    EXPECT_EQ(Eval("(car (error-of (lambda () (start-playing-ext 1 #f (current-effect 1) #t #t #t))))"),
              "wrong-number-of-args");
}

TEST_F(DocumentProcedures, AddedNodesAreUndoneAndRedone)
{
    Eval("(define before (current-effect 1)) (define added (test-new-node))");
    // The comparison is between the effects behind the Scheme objects, as current-effect and
    // test-new-node are separate calls that each hand out an object.
    EXPECT_EQ(Eval("(begin (add-effect 1 added) (sound-effect-same-effect (current-effect 1) added))"), "#t");
    EXPECT_EQ(Eval("(begin (undo 1) (sound-effect-same-effect (current-effect 1) before))"), "#t");
    EXPECT_EQ(Eval("(begin (redo 1) (sound-effect-same-effect (current-effect 1) added))"), "#t");
    // The redo above brought the added node back, so it is undone once more before number 0 is
    // tried.
    Eval("(undo 1)");
    EXPECT_EQ(Eval("(sound-effect-same-effect (current-effect 0) before)"), "#t") << "0 is the current document";
}

TEST_F(DocumentProcedures, TheTimeFormatTakesItsNamesAndSignalsEveryAssignment)
{
    int signals = 0;
    // The observer counts assignments, not changes of value, which the repeated time-hms case
    // relies on.
    auto connection = PN::RulerScaleKind().Observe([&](const int&) { ++signals; });
    // The name time-hms given twice signals twice although the value stays 0. The unknown hms
    // keeps the 5 of the case before it and signals nothing, and time is a second name for 0.
    struct Case {
        const char* symbol;
        int stored;
        int signals;
    } cases[] = {
        {"smpte-2398", 6, 1}, {"time-hms", 0, 1}, {"time-hms", 0, 1}, {"sample", 1, 1}, {"smpte-24", 2, 1},
        {"smpte-25", 3, 1},   {"smpte-30", 4, 1}, {"smpte-2997", 5, 1}, {"hms", 5, 0},  {"time", 0, 1},
    };
    for (const Case& c : cases) {
        signals = 0;
        Eval(std::string("(set-time-format '") + c.symbol + ")");
        EXPECT_EQ(PN::RulerScaleKind().Get(), c.stored) << c.symbol;
        EXPECT_EQ(signals, c.signals) << c.symbol;
    }
    // The observer writes to a local counter while the setting outlives the test, so the
    // connection has to end here.
    connection.disconnect();
    // rfind with position 0 looks at the start of the text alone, so this checks the kind of error
    // without its details. A string is refused where a symbol is expected.
    EXPECT_EQ(Eval("(error-of (lambda () (set-time-format \"time\")))").rfind("(wrong-type-arg", 0), 0u);

    Eval("(set-loudness-mode 'LUFS)");
    EXPECT_EQ(PN::TheLoudnessMode().Get(), PN::LoudnessKWeighted);
    // The mode is set to unweighted first, so that it would visibly change if the lower-case name
    // were taken for LUFS.
    Eval("(set-loudness-mode 'unweighted) (set-loudness-mode 'lufs)");
    EXPECT_EQ(PN::TheLoudnessMode().Get(), PN::LoudnessUnweighted) << "lufs is not a mode";

    Eval("(set-loudness-integrator-window-length 0.4) (set-use-time-reference #t) (set-recording-visible 3.5)");
    EXPECT_EQ(PN::TheLoudnessWindowLength().Get(), 0.4);
    EXPECT_TRUE(PN::UseTimeReference().Get());
    EXPECT_EQ(PN::RecordingVisible(), 3.5);
    // These settings are shared by the whole process, so they go back to the values used before.
    Eval("(set-loudness-integrator-window-length 0.0) (set-use-time-reference #f) (set-recording-visible 0.0)");
}

TEST_F(DocumentProcedures, TheViewIsReadAndSetWithinItsLimits)
{
    // The zoom is held between 10 to the power -1.5, about 0.0316, and 10 to the power 4.5, about
    // 31622.8. A value in between, such as 2.5, is stored as given.
    struct Zoom {
        const char* zoom;
        double stored;
        const char* read;
    } zooms[] = {{"0.001", 0.03162277660168379, "0.03162277660168379"},
                 {"1e6", 31622.776601683792, "31622.776601683792"},
                 {"2.5", 2.5, "2.5"}};
    for (const Zoom& z : zooms) {
        Eval(std::string("(set-vertical-zoom 1 ") + z.zoom + " #t)");
        EXPECT_EQ(stereo_->VerticalZoom(), z.stored) << z.zoom;
        EXPECT_EQ(Eval("(vertical-zoom 1)"), z.read) << z.zoom;
    }

    PN::VisibleArea area = stereo_->GetVisibleArea();
    // The fractions are set through the engine to show how the procedure reads them: both ends are
    // cut down to whole frames, so 10.7 gives 10, where rounding would give 11.
    area.SetRange(10.7, 99.2);
    stereo_->SetVisibleArea(area);
    EXPECT_EQ(Eval("(visible-area 1)"), "(10 . 99)");
    EXPECT_EQ(Eval("(begin (set-visible-area 1 '(1000 . 50000)) (visible-area 1))"), "(1000 . 50000)");
    EXPECT_EQ(Eval("(begin (set-visible-area 1 '(-50 . 500000)) (visible-area 1))"), "(0 . 96000)")
        << "clipped to the document";
    // The number 5 is not a pair, and the error comes from taking its car, before anything reaches
    // the view.
    EXPECT_EQ(Eval("(error-of (lambda () (set-visible-area 1 5)))").rfind("(wrong-type-arg car", 0), 0u);
    EXPECT_EQ(Eval("(visible-area 1)"), "(0 . 96000)") << "a refused range changes nothing";

    // The view shows all 96000 frames at this point, so zooming in by 2 around frame 48000 heads
    // for a length of 48000.
    Eval("(dynamic-zoom 1 48000 #t)");
    // The animation runs on the host's tick.
    EXPECT_TRUE(loop_->RunUntil(
        [&] {
            // The test runs the timers itself to move the animation on. It waits for a length
            // below 57600 frames and so does not depend on the exact end of the animation.
            stereo_->RunTimers();
            return stereo_->GetVisibleArea().Length() < 96000 * 0.6;
        },
                                std::chrono::seconds(10)))
        << "zoomed in by 2 around the middle, at " << stereo_->GetVisibleArea().Length();
}

TEST_F(DocumentProcedures, TheCursorKeepsToTheDocument)
{
    int signals = 0;
    // The observer hangs on the cursor of document 1, which is why the signals of the document 2
    // case are not compared.
    auto connection = stereo_->Cursor().Observe([&](const PN::CursorPosition&) { ++signals; });
    // Each case starts from the state the one before it left. Channels come back sorted, without
    // duplicates and without those the document lacks: (3 1 3) gives (1 3) with four channels, and
    // (7 1) gives (1) with two. Positions are held between 0 and 96000, and a call that ends where
    // the cursor already stands signals nothing, as the second -5 shows.
    struct Case {
        int document;
        const char* call;
        const char* position;
        const char* channels;
        int signals;
    } cases[] = {
        {2, "(set-cursor-channels 2 '(3 1 3))", "0", "(1 3)", 0},
        {1, "(set-cursor-channels 1 '(7 1))", "0", "(1)", 1},
        {1, "(set-cursor-channels 1 '(0 1))", "0", "(0 1)", 1},
        {1, "(set-cursor-position 1 1234)", "1234", "(0 1)", 1},
        {1, "(set-cursor-position 1 -5)", "0", "(0 1)", 1},
        {1, "(set-cursor-position 1 -5)", "0", "(0 1)", 0},
        {1, "(set-cursor-position 1 1000000)", "96000", "(0 1)", 1},
        {1, "(set-cursor-position 1 96000)", "96000", "(0 1)", 0},
    };
    for (const Case& c : cases) {
        signals = 0;
        Eval(c.call);
        const std::string n = std::to_string(c.document);
        EXPECT_EQ(Eval("(cursor-position " + n + ")"), c.position) << c.call;
        EXPECT_EQ(Eval("(cursor-channels " + n + ")"), c.channels) << c.call;
        if (c.document == 1) {
            EXPECT_EQ(signals, c.signals) << c.call;
        }
    }
    connection.disconnect();
    EXPECT_EQ(Eval("(insert-position 1)"), "96000");
    // The list ends in 1 and not in the empty list, so it is refused as a whole, although its
    // first entry is valid.
    EXPECT_EQ(Eval("(error-of (lambda () (set-cursor-channels 1 '(0 . 1))))").rfind("(wrong-type-arg", 0), 0u);
    EXPECT_EQ(Eval("(cursor-channels 1)"), "(0 1)") << "a refused list changes nothing";
    Eval("(set-cursor-position 1 0)");
}

TEST_F(DocumentProcedures, ASelectionIsReadBackAsSet)
{
    // The two parts differ in channel, start and end, so mixing up channels or merging the ranges
    // would show.
    Eval("(define chosen (selection-add-selection (make-simple-selection 100 2000 '(0))"
         "                                          (make-simple-selection 500 900 '(1))))");
    EXPECT_EQ(Eval("(begin (set-selection 1 chosen) (selection-selection-equal (current-selection 1) chosen))"), "#t");
    // The serialized text is compared as well, so the test does not rest on the equality procedure
    // alone.
    EXPECT_EQ(Eval("(selection-serialize (current-selection 1))"), Eval("(selection-serialize chosen)"));
    Eval("(set-selection 1 (new-selection))");
}

TEST_F(DocumentProcedures, ARecordingIntoChannelOneKeepsChannelZero)
{
    // The first output, playing the tone, loops back into input 0.
    auto tone = std::make_shared<ToneSource>(kToneHz);
    AudioHW::OutputStreamer().AddSource(tone, {}, {});
    // One input and two outputs are opened on the device, so the recording has a single channel to
    // put into the one channel the cursor is on.
    AudioHW::SetChannelMaps({{kDevice, {0}}}, {{kDevice, {0, 1}}});
    // The maps take effect when they are applied, and the streams have to run before their ports
    // can be found in the loop below.
    AudioHW::Apply(true, true);
    AudioHW::SyncRunningState(true);
    std::string out;
    std::vector<std::string> ins;
    for (const std::string& port : PNTest::EngineJackServer().Ports()) {
        // The system ports belong to the server; the ports wanted here are those of the streams
        // opened above.
        if (port.rfind("system:", 0) == 0)
            continue;
        if (out.empty() && port.find(":out_") != std::string::npos)
            out = port;
        if (port.find(":in_") != std::string::npos)
            ins.push_back(port);
    }
    ASSERT_FALSE(ins.empty());
    // The output is first detached from every input, whatever was connected when the streams
    // opened. Pairs that were not connected make the tool fail, which does not matter, so its
    // result is not looked at.
    for (const std::string& in : ins)
        PNTest::RunToolQuietly({"jack_disconnect", out, in});
    ASSERT_TRUE(PNTest::EngineJackServer().Connect(out, ins[0]));

    const PN::SoundEffectPtr original = stereo_->Stack().CurrentEffect();
    // The cursor decides where the recording goes: into channel 1, starting in the middle of the
    // document.
    Eval("(set-cursor-channels 1 '(1)) (set-cursor-position 1 48000)");
    ASSERT_EQ(Eval("(can-record 1)"), "#t");
    // The fourth argument is the limit, 48000 frames or one second. The last one says whether to
    // start paused.
    Eval("(start-recording 1 (current-effect 1) 0.0 48000 #t #f)");
    ASSERT_EQ(Eval("(is-recording 1)"), "#t");
    EXPECT_EQ(Eval("(is-recording-paused 1)"), "#f");
    ASSERT_TRUE(loop_->RunUntil([&] { return stereo_->SamplesRecorded() > 0; }, std::chrono::seconds(30)));
    // A running recorder gives an inexact number, unlike the exact 0 that a number without a
    // document gets.
    EXPECT_EQ(Eval("(let ((r (recorder-device-frame-rate 1))) (list r (inexact? r)))"), "(48000.0 #t)");

    ASSERT_TRUE(loop_->RunUntil([&] { return !stereo_->IsRecording(); }, std::chrono::seconds(30)))
        << "the limit stops the recording";
    // The node is fetched after the recording has stopped, and its samples are read once it is
    // processed.
    const PN::SoundEffectPtr node = stereo_->Stack().CurrentEffect();
    ASSERT_TRUE(loop_->RunUntil([&] { return node->IsProcessed(); }, std::chrono::seconds(30)));
    loop_->Settle();
    AudioHW::OutputStreamer().RemoveSource(tone);

    // The recorder keeps whole slices (256 frames here) until it has reached the limit.
    const PN::SampleTime recordedFrames = std::stoll(Eval("(samples-recorded 1)"));
    // With slices of 256 frames, 187 of them hold 47872 frames, still below the limit, and 188
    // hold 48128, which is the kind of count these bounds let through.
    EXPECT_GE(recordedFrames, 48000);
    EXPECT_LT(recordedFrames, 48000 + 256);
    // The node's overview is rebuilt just after it reports itself processed;
    // a slow build shows the gap.
    EXPECT_TRUE(loop_->RunUntil(
        [&] { return PN::MCCacheFrameCounts(node->GetPreviewCache()).at(1) == kFrames + recordedFrames; },
        std::chrono::seconds(30)));
    // The recording is inserted and does not overwrite: channel 1 grows by the recorded frames,
    // for example to 144128 with 48128 recorded, while channel 0 keeps its 96000.
    EXPECT_EQ(Eval("(list (sound-effect-frame-count (current-effect 1) 0) (sound-effect-frame-count (current-effect 1) 1))"),
              "(96000 " + std::to_string(kFrames + recordedFrames) + ")");
    EXPECT_EQ(Channel(node, 0, 0, kFrames), Channel(original, 0, 0, kFrames)) << "channel 0 is untouched";
    // The loop's latency leaves silence at the head: the tone is measured
    // after it, in blocks, since a loaded machine may leave a gap in the
    // output now and then, which breaks the tone's phase.
    int good = 0, blocks = 0;
    std::string poor;
    // Blocks start at 4800, 9600 and so on up to 43200, nine in all. The offset is relative to the
    // insertion point, hence the 48000 added when the samples are read.
    for (PN::SampleTime at = 4800; at + 4800 <= 48000; at += 4800, ++blocks) {
        const double r = ToneCorrelation(Channel(node, 1, 48000 + at, 4800));
        if (r > 0.999)
            ++good;
        else
            poor += " " + std::to_string(at) + ": " + std::to_string(r);
    }
    // Three quarters of the blocks have to match, which for nine blocks means at least seven.
    EXPECT_GE(good * 4, blocks * 3) << "blocks whose correlation with the tone is too low:" << poor;
    // What stood from frame 48000 on in channel 1 must follow the recording sample for sample.
    EXPECT_EQ(Channel(node, 1, 48000 + recordedFrames, 48000), Channel(original, 1, 48000, 48000))
        << "the rest moved on";

    // Each glitch record, if any, has the six keys.
    EXPECT_EQ(Eval("(let ((g (glitches 1)))"
                   "  (and (list? g)"
                   "       (let loop ((g g))"
                   "         (or (null? g)"
                   "             (and (equal? (sort (map (lambda (p) (symbol->string (car p))) (car g)) string<?)"
                   "                          '(\"delta\" \"htdelta\" \"input-pos\" \"output-pos\""
                   "                            \"overflowed-samples\" \"visible\"))"
                   "                  (loop (cdr g)))))))"),
              "#t");
    EXPECT_EQ(Eval("(visible-glitch-count 1)"), "0");

    // One undo takes the whole recording back, and the document has its former node again.
    Eval("(undo 1)");
    EXPECT_EQ(stereo_->Stack().CurrentEffect(), original);

    // Started paused, the recorder keeps nothing; the count is the one kept at the stop.
    ASSERT_TRUE(loop_->RunUntil([&] { return stereo_->CanRecord(); }, std::chrono::seconds(30)));
    // The limit is 0 this time and the last argument is true, so the recorder starts paused and
    // the test has to stop it itself.
    Eval("(start-recording 1 (current-effect 1) 0.0 0 #t #t)");
    EXPECT_EQ(Eval("(list (is-recording 1) (is-recording-paused 1))"), "(#t #t)");
    // The condition is false at every check, so this simply runs the loop for 300 milliseconds to
    // let some input arrive.
    loop_->RunUntil([] { return false; }, std::chrono::milliseconds(300));
    Eval("(stop-recording 1)");
    EXPECT_EQ(Eval("(list (is-recording 1) (is-recording-paused 1) (samples-recorded 1))"), "(#f #f 0)");
    // The two counters differ on purpose: samples-seen counts the input that arrived during the
    // pause, samples-recorded what was kept.
    EXPECT_GT(std::stoll(Eval("(samples-seen 1)")), 0) << "the input ran while paused";
    // An undo without a new node would reach for an earlier step, so it is made only if the
    // current node is not the original one.
    if (stereo_->Stack().CurrentEffect() != original)
        Eval("(undo 1)");
}

} // namespace
