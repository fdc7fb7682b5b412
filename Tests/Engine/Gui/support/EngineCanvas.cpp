/*
 * Draws a wave view engine into a test canvas whose pixels can be read back, and gives the engine
 * the Scheme procedures it calls. A test first defines the procedures and the ruler font, then
 * builds an engine, then shows it on a canvas. From then on a drawing pass starts in
 * UpdateViewport, which marks the views for redrawing and clears, and ends in SwapBuffers, which
 * copies the finished picture into `read_`. The pixel queries and the saved image use that copy,
 * so they show the last finished pass.
 */
#include "Engine/Gui/support/EngineCanvas.h"

#include "FileFormats/RegisterFileFormats.h"
#include "OpenGL/OGLViewManager.h"
#include "PreviewCache/CacheNode.h"
#include "OpenGL/WaveColors.h"
#include "Utils/Gui/ImageHandlers.h"

#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/Preferences.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <libguile.h>
#include <wx/image.h>

#include <cstdlib>

namespace PNTest {

void EngineCanvas::Attach(PN::WaveViewEngine& engine)
{
    engine_ = &engine;
    SetManager(&engine.ViewManager());
}

// The clear wipes the whole canvas, so every view has to be marked for redrawing too; a view that
// believed itself up to date would stay in the clear colour. The base class goes first, and before
// Attach there is only the clear.
void EngineCanvas::UpdateViewport()
{
    TestHost::UpdateViewport();
    if (engine_)
        engine_->InvalidateAll(false);
    glClearColor(kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void EngineCanvas::SwapBuffers()
{
    glFinish();
    // The pixels are read before the base class swaps, because the contents of the back buffer are
    // undefined after a swap.
    read_.assign(size_t(Width()) * size_t(Height()) * 4, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Width(), Height(), GL_RGBA, GL_UNSIGNED_BYTE, read_.data());
    ++swaps;
    TestHost::SwapBuffers();
}

// There is no range check, and a pass must have been swapped before. With a width of 200, At(3, 2)
// starts at byte 4 * (2 * 200 + 3) = 1612.
const uint8_t* EngineCanvas::At(int x, int y) const { return &read_[4 * (size_t(y) * size_t(Width()) + size_t(x))]; }

bool EngineCanvas::IsClear(int x, int y) const
{
    const uint8_t* p = At(x, y);
    return p[0] == kClear[0] && p[1] == kClear[1] && p[2] == kClear[2];
}

// Does nothing unless PN_SCREENSHOT_DIR is set and a pass has been read.
void EngineCanvas::Save(const std::string& name) const
{
    const char* dir = std::getenv("PN_SCREENSHOT_DIR");
    if (!dir || read_.empty())
        return;
    wxImage image(Width(), Height());
    for (int y = 0; y < Height(); ++y)
        for (int x = 0; x < Width(); ++x) {
            // OpenGL counts rows from the bottom and wxImage from the top, so row 0 of the image
            // takes the last row read.
            const uint8_t* p = At(x, Height() - 1 - y);
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    PN::EnsurePNGHandler();
    image.SaveFile(wxString::FromUTF8((std::string(dir) + "/" + name + ".png").c_str()), wxBITMAP_TYPE_PNG);
}

namespace {

void Eval(const std::string& code)
{
    PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
}

} // namespace

void DefineWaveViewProcedures(SchemeRecorder&)
{
    // The initializer of a static local runs once per program, so later calls skip the
    // definitions. The procedures hand their name and arguments to engine-record! or ask
    // engine-reply, which falls back to the value written here.
    static bool defined = [] {
        std::string code;
        for (const char* name : {"visible-area-changed", "started-processing", "finished-processing", "markers-changed",
                                 "edit-marker", "set-overview-height", "set-meter-channel-width", "space-pressed",
                                 "shift-space-pressed", "suppr-or-backspace-pressed",
                                 "command-suppr-or-backspace-pressed", "cursor-position-edited"})
            code += std::string("(define (") + name + " . args) (engine-record! \"" + name + "\" args))\n";
        const std::pair<const char*, const char*> replies[] = {
            {"transcode-video-pref", "#t"}, {"overview-height", "80"},    {"meter-channel-width", "20.0"},
            {"new-document-channels", "2"}, {"new-document-rate", "44100.0"}, {"new-document-depth", "16"},
            {"new-document-float", "#f"},   {"zoom-centered-on-mouse", "#t"},
        };
        for (const auto& [name, fallback] : replies)
            code += std::string("(define (") + name + ") (engine-reply \"" + name + "\" " + fallback + "))\n";
        // These stand apart from the loops because one takes an argument and is both recorded and
        // answered.
        code += "(define (drag-export-format channels) (engine-record! \"drag-export-format\" (list channels))"
                " (engine-reply \"drag-export-format\" #f))\n"
                "(define (should-save-speech-markers) (engine-reply \"should-save-speech-markers\" #f))\n";
        Eval(code);
        return true;
    }();
    (void)defined;
    // Unlike the definitions this runs on each call, so a test that changed the setting doesn't
    // affect the next one.
    Eval("(hash-set! engine-prefs 'auto-vertical-zoom-max 0.0)");
}

void SetPrefValue(const std::string& key, const std::string& expression)
{
    Eval("(hash-set! engine-prefs '" + key + " " + expression + ")");
    // The observers are given the value read back through get-pref, not the text of the
    // expression.
    PN::WithGuile([&] {
        PN::PrefHasChanged(PN::GuileSymbol(key), scm_c_eval_string(("(get-pref '" + key + ")").c_str()));
    });
}

void PrepareEngineTest(SchemeRecorder& recorder)
{
    PN::RegisterFileFormats();
    DefineWaveViewProcedures(recorder);
    PN::SetRulerFontSize(10);
    ASSERT_TRUE(HaveTool("sox"));
}

// The canvas needs the engine's view manager before the engine gets its window, since drawing may
// follow from there on.
void Show(PN::WaveViewEngine& engine, EngineCanvas& host)
{
    host.Attach(engine);
    engine.SetWindow(&host);
    engine.SetViewSize(host.Width(), host.Height());
    TestMainLoop::Instance().Settle(50);
}

void MakeToneWav(const std::string& path, long frames)
{
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                           std::to_string(frames) + "s", "sine", "440", "vol", "0.5"}),
              "");
}

std::unique_ptr<PN::WaveViewEngine> OpenProcessed(int number, const std::string& path, long frames)
{
    auto engine = std::make_unique<PN::WaveViewEngine>(number, path);
    PN::SoundEffectPtr node = engine->Stack().CurrentEffect();
    // The overview arrives after the node is processed; slow builds show the gap.
    EXPECT_TRUE(TestMainLoop::Instance().RunUntil(
        [&] {
            // `frames` must be the exact length of the file. With any other number this condition
            // stays false and the wait runs into its 60 seconds.
            return node->IsProcessed() && PN::MCCacheMaxFrameCount(engine->Stack().PreviewCache()) == frames;
        },
        std::chrono::seconds(60)))
        << path;
    TestMainLoop::Instance().Settle();
    return engine;
}

std::string RGB(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

} // namespace PNTest
