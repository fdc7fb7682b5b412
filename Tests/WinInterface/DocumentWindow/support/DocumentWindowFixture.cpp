/*
 * Gives each document window test a Scheme side that answers the window's questions and records
 * its notifications, and a way from a document to its view, frame and waveform. SetUp installs the
 * pump hook and the engine's replies, then defines the window procedures once per process.
 * OpenTone writes a tone, opens it and pumps until the engine holds every frame and the window has
 * been drawn. TearDown ends the base fixture first and pumps the loop quiet while the hook is
 * still in place.
 */
#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"

#include <libguile.h>

#include <wx/frame.h>

#include <chrono>

namespace PNTest {

namespace {

const char* const kRecorded[] = {"create-status-bar", "window-did-load", "doc-window-frame-changed"};
// The second item is Scheme source pasted into a definition, so 640 arrives as a number and #f as
// false.
const char* const kReplies[][2] = {{"doc-window-width", "640"},       {"doc-window-height", "480"},
                                   {"doc-window-posx", "0"},          {"doc-window-posy", "0"},
                                   {"doc-window-maximized", "#f"},    {"preferred-renderer", "\"\""},
                                   {"generate-main-menu", "#f"}};

} // namespace

wxClassInfo* DocumentWindowTest::ViewClass() const { return CLASSINFO(PN::WinDocumentView); }

void DocumentWindowTest::SetUp()
{
    DocumentTest::SetUp();
    // The waits of the toolkit's loop run the main run loop's passes too.
    EachPumpTurn() = [this] { loop_->Settle(); };
    PrepareEngineTest(scheme_);
    // The static's initialiser runs once per process; later tests reuse the definitions.
    static bool defined = [] {
        std::string code;
        for (const char* name : kRecorded)
            code += std::string("(define (") + name + " . args) (engine-record! \"" + name + "\" args))\n";
        // The first pair becomes (define (doc-window-width) (engine-reply "doc-window-width"
        // 640)).
        for (const auto& reply : kReplies)
            code += std::string("(define (") + reply[0] + ") (engine-reply \"" + reply[0] + "\" " + reply[1] + "))\n";
        PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
        return true;
    }();
    (void)defined;
}

void DocumentWindowTest::TearDown()
{
    DocumentTest::TearDown();
    EXPECT_TRUE(PumpUntilSettled());
    // The hook captures this fixture, so it must be gone before the fixture is, but not before the
    // last pump.
    EachPumpTurn() = nullptr;
}

PN::WinDocumentView* DocumentWindowTest::ViewOf(PN::WinDocument* document)
{
    return document ? dynamic_cast<PN::WinDocumentView*>(document->GetFirstView()) : nullptr;
}

wxFrame* DocumentWindowTest::FrameOf(PN::WinDocument* document)
{
    PN::WinDocumentView* view = ViewOf(document);
    return view ? dynamic_cast<wxFrame*>(view->GetFrame()) : nullptr;
}

PN::WinWaveView* DocumentWindowTest::WaveViewOf(PN::WinDocument* document)
{
    PN::WinDocumentView* view = ViewOf(document);
    return view ? view->GetWaveView() : nullptr;
}

std::string DocumentWindowTest::Tone(double seconds)
{
    // Two seconds give tone2000.wav with 96000 frames.
    const std::string path = folder_ + "/tone" + std::to_string(int(seconds * 1000)) + ".wav";
    MakeToneWav(path, long(seconds * 48000));
    return path;
}

} // namespace PNTest

namespace PNTest {

PN::WinDocument* DocumentWindowTest::OpenTone(double seconds)
{
    const long frames = long(seconds * 48000);
    PN::WinDocument* document = Open(Tone(seconds));
    if (!document || !document->GetEngine())
        return nullptr;
    PN::WaveViewEngine* engine = document->GetEngine();
    const bool loaded = PumpUntil(
        [&] {
            return engine->GetVisibleArea().FrameCount() == frames && engine->Stack().CurrentEffect()->IsProcessed();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(loaded) << "the tone of " << seconds << " s did not load";
    EXPECT_TRUE(PumpUntilDrawn(FrameOf(document))) << "the window of the tone was never drawn";
    return document;
}

} // namespace PNTest
