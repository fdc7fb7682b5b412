#include "WinInterface/TextScript/support/TextScriptFixture.h"

#include "Engine/DocumentWindowHooks.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Win/ScriptWindowHooks.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <fstream>

namespace PNTest {

void TextScriptTest::SetUp()
{
    DocumentWindowTest::SetUp();
    PN::InstallScriptWindowHooks();
    PN::WithGuile([] {
        // Redefining the list empties it for each test. acons puts the newest frame in front, so
        // assoc finds the last one saved for a key; the frame comes back as a list because it is a
        // rest argument.
        scm_c_eval_string("(define saved-frames '())"
                          "(define (get-default-window-frame key) (let ((f (assoc key saved-frames))) (if f (cdr f) #f)))"
                          "(define (set-default-window-frame key . frame) (set! saved-frames (acons key frame saved-frames)))"
                          "(define (should-auto-scroll-script) #t)");
    });
}

void TextScriptTest::TearDown()
{
    // An empty set replaces the installed hooks before the base fixture takes its windows down, so
    // none of them runs during that teardown.
    PN::SetDocumentWindowHooks({});
    DocumentWindowTest::TearDown();
}

std::string TextScriptTest::Write(const std::string& name, const std::string& bytes)
{
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

PN::MyRichText* TextScriptTest::OpenScript(PN::WinDocument* document, const std::string& path)
{
    PN::TextScriptOpen(document->GetID(), path, document->GetEngine());
    EXPECT_TRUE(PumpUntilSettled());
    return PN::MyRichText::For(document->GetID());
}

void TextScriptTest::CloseScript(PN::MyRichText* script) { script->Window()->Close(); }

std::string TextScriptTest::Selected(PN::MyRichText* script)
{
    long from = 0, to = 0;
    script->Control()->GetSelection(&from, &to);
    return wxString(script->Text().substr(size_t(from), size_t(to - from))).utf8_string();
}

void TextScriptTest::Key(PN::MyRichText* script, int code, bool shift, bool control)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = code;
    event.m_shiftDown = shift;
    event.m_controlDown = control;
    event.SetEventObject(script->Window());
    script->Window()->GetEventHandler()->ProcessEvent(event);
}

// Searches just the direct children of the find bar's panel and presses the first match; a label
// that matches none fails the test.
void TextScriptTest::Press(PN::MyRichText* script, const wxString& label)
{
    for (wxWindow* child : script->FindPanel()->GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label) {
            wxCommandEvent event(wxEVT_BUTTON, button->GetId());
            event.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(event);
            return;
        }
    ADD_FAILURE() << "no button " << label;
}

} // namespace PNTest
