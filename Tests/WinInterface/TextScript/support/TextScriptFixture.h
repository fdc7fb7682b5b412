#pragma once
// Text-script windows beside real document windows: the scripts' saved
// frames kept in a list, "should-auto-scroll-script" true, the engine's
// notifications connected, and helpers to open, read and drive a window.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Win/TextScriptWindow.h"

#include <string>

class wxString;

namespace PN {
class WinDocument;
}

namespace PNTest {

class TextScriptTest : public DocumentWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of the test's folder holding `bytes`.
    std::string Write(const std::string& name, const std::string& bytes);
    // The newest window of the document after opening `path` in it.
    PN::MyRichText* OpenScript(PN::WinDocument* document, const std::string& path);
    static void CloseScript(PN::MyRichText* script);
    // The control's selected text.
    static std::string Selected(PN::MyRichText* script);
    // A key as the dialog's key hook sees it.
    static void Key(PN::MyRichText* script, int code, bool shift = false, bool control = false);
    // Clicks the find bar's button with that label.
    static void Press(PN::MyRichText* script, const wxString& label);
};

} // namespace PNTest
