#pragma once
// Document windows in tests: documents made through a template whose view
// is the program's document view, so each one builds its whole window around
// a real engine. The scripts' window procedures answer what the test sets
// (by default a 640 × 480 window at the default place, not maximised, drawn
// with OpenGL, with an empty menu bar) and the notifications are recorded.

#include "WinInterface/Documents/support/DocumentFixture.h"

#include "Support/ToolkitState.h"

#include <string>

class wxFrame;

namespace PN {
class WinDocumentView;
class WinWaveView;
} // namespace PN

namespace PNTest {

class DocumentWindowTest : public DocumentTest {
protected:
    wxClassInfo* ViewClass() const override;
    void SetUp() override;
    void TearDown() override;

    // The answer of a window procedure ("doc-window-width", "preferred-renderer", ...) as a Scheme expression.
    void Reply(const std::string& procedure, const std::string& expression) { scheme_.SetReply(procedure, expression); }

    static PN::WinDocumentView* ViewOf(PN::WinDocument* document);
    static wxFrame* FrameOf(PN::WinDocument* document);
    static PN::WinWaveView* WaveViewOf(PN::WinDocument* document);

    // A 48 kHz stereo 440 Hz sine at −6 dBFS of `seconds`, made by sox once per test.
    std::string Tone(double seconds);
    // Opens the tone of `seconds` and waits until the document holds all of it.
    PN::WinDocument* OpenTone(double seconds);
};

} // namespace PNTest
