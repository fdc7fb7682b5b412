// The text-script window beside a real document window: where its text comes
// from, zoom, find and keys, its registry and its saved frame.

#include "WinInterface/TextScript/support/TextScriptFixture.h"

#include "WinInterface/WinDocument.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <cmath>

namespace PNTest {
namespace {

using TextScriptTests = TextScriptTest;

TEST_F(TextScriptTests, TextComesFromUtf8RichTextOrTheClipboard)
{
    PN::WinDocument* document = New();
    // Invalid UTF-8 still opens a window, only with empty text, unlike the missing file at the
    // end, which opens none.
    struct Case {
        const char* name;
        std::string bytes;
        bool clipboard;
        const char* text;
        // A character, its height in twips and its text colour (-1: not checked).
        int position;
        // 0 leaves the height unchecked.
        int height;
        int32_t colour;
    };
    // RTF sizes are in half-points, each 10 twips: \fs20 gives 200 and \fs48 gives 480. "small "
    // takes positions 0 to 5, so the red "Big" starts at 6. \cf1 is the colour after the empty
    // default entry, and its red of 200 is 0xC8. \par becomes the line break.
    const std::string rtf = R"({\rtf1{\colortbl;\red200\green0\blue0;}\fs20 small {\fs48\cf1 Big}\par end})";
    const Case cases[] = {
        {"UTF-8", "caf\xc3\xa9\nna\xc3\xafve", false, "café\nnaïve", 0, 0, -1},
        {"invalid UTF-8", "caf\xe9 au lait", false, "", 0, 0, -1},
        {"rich text file", rtf, false, "small Big\nend", 6, 480, 0xC80000},
        {"rich text clipboard", rtf, true, "small Big\nend", 0, 200, -1},
    };
    for (const Case& c : cases) {
        PN::MyRichText* script = nullptr;
        if (c.clipboard) {
            {
                // The inner block ends the lock, which closes the clipboard before the script
                // window has to open it.
                wxClipboardLocker locker;
                ASSERT_FALSE(!locker) << c.name;
                // The clipboard takes ownership of the data object in SetData, so it is not
                // deleted here.
                auto* data = new wxCustomDataObject(wxDataFormat("text/rtf"));
                data->SetData(c.bytes.size(), c.bytes.data());
                wxTheClipboard->SetData(data);
            }
            PN::TextScriptOpenFromClipboard(document->GetID(), document->GetEngine());
            // The window is not expected at once, so events are pumped until the registry knows
            // it; the assertion below catches a wait that ran out.
            PumpUntil([&] { return PN::MyRichText::For(document->GetID()) != nullptr; });
            script = PN::MyRichText::For(document->GetID());
        } else {
            script = OpenScript(document, Write("script.txt", c.bytes));
        }
        ASSERT_NE(script, nullptr) << c.name;
        wxDialog* dialog = script->Window();
        EXPECT_EQ(dialog->GetTitle(), "Text Script") << c.name;
        // Converted to device-independent pixels so that the limits hold on a scaled display too.
        const wxSize size = dialog->ToDIP(dialog->GetSize());
        EXPECT_LE(size.x, 700) << c.name;
        EXPECT_LE(size.y, 900) << c.name;
        EXPECT_EQ(wxString(script->Text()).utf8_string(), c.text) << c.name;
        if (c.height) {
            EXPECT_EQ(script->HeightAt(c.position), c.height) << c.name;
        }
        // The case's colour only switches this check on; the comparison is with the fixed red.
        if (c.colour >= 0) {
            wxTextAttr attr;
            ASSERT_TRUE(script->Control()->GetStyle(c.position, attr)) << c.name;
            EXPECT_EQ(attr.GetTextColour(), wxColour(0xC8, 0, 0)) << c.name;
        }
        CloseScript(script);
        // Each case has to leave the document without a script, or the next wait for a registered
        // window would end at once with the old one.
        PumpUntil([&] { return !PN::IsTextScriptOpen(document->GetID()); });
        EXPECT_FALSE(PN::IsTextScriptOpen(document->GetID())) << c.name;
    }
    // A file that cannot be read leaves no window.
    PN::TextScriptOpen(document->GetID(), folder_ + "/missing.txt", document->GetEngine());
    EXPECT_FALSE(PN::IsTextScriptOpen(document->GetID()));
}

TEST_F(TextScriptTests, ZoomingInAndOutRestoresTheLoadedHeights)
{
    PN::WinDocument* document = New();
    PN::MyRichText* script =
        OpenScript(document, Write("sizes.rtf", R"({\rtf1\fs17 odd {\fs24 twelve }{\b\fs61 big}{\fs20 ten}})"));
    ASSERT_NE(script, nullptr);
    // Half-point sizes times 10 give twips: 17, 24, 61 and 20 become 170, 240, 610 and 200. "odd "
    // is 4 characters, "twelve " 7 and "big" 3, hence the starts at 4, 11 and 14. The odd sizes
    // make sure that half points survive loading.
    const std::vector<PN::MyRichText::SizeRun> loaded = {{0, 170}, {4, 240}, {11, 610}, {14, 200}};
    ASSERT_EQ(script->SizeRuns(), loaded);
    auto heights = [&] {
        std::vector<int> h;
        for (const auto& run : loaded)
            h.push_back(script->HeightAt(run.start));
        return h;
    };
    const std::vector<int> before = heights();
    script->Zoom(true);
    std::vector<int> zoomed;
    // 170, 240, 610 and 200 become 204, 288, 732 and 240.
    for (const auto& run : loaded)
        zoomed.push_back(int(std::floor(run.height * 1.2)));
    EXPECT_EQ(heights(), zoomed) << "each height × 1.2, truncated";
    script->Zoom(true);
    script->Zoom(true);
    for (int i = 0; i < 3; ++i)
        script->Zoom(false);
    // This holds only if heights are worked out from the loaded ones. Truncating the previous
    // result at each step would take 170 up through 204, 244 and 292, and back down through 243
    // and 202 to 168.
    EXPECT_EQ(heights(), before);
    EXPECT_EQ(script->ZoomFactor(), 1.0);
    // Endless zooming stops at the control's limits instead of overflowing.
    for (int i = 0; i < 200; ++i)
        script->Zoom(true);
    // 1638 points, that is 32760 twips.
    for (int h : heights())
        EXPECT_LE(h, 1638 * 20);
    // Twice as many steps as went in, so the zoom passes the loaded size and runs down to the
    // lower limit of one point, 20 twips.
    for (int i = 0; i < 400; ++i)
        script->Zoom(false);
    for (int h : heights())
        EXPECT_GE(h, 20);
    CloseScript(script);
}

TEST_F(TextScriptTests, FindBarAndKeys)
{
    PN::WinDocument* document = New();
    // The words start at 0, 6, 11, 17 and 23, the positions expected below. The three spellings of
    // "alpha" show that the search ignores case.
    PN::MyRichText* script = OpenScript(document, Write("find.txt", "Alpha beta ALPHA gamma alpha"));
    ASSERT_NE(script, nullptr);
    wxDialog* dialog = script->Window();
    script->Control()->SetSelection(6, 10); // the user's own selection, "beta"
    script->CheckSelection();
    Key(script, 'F', false, true);
    EXPECT_TRUE(script->FindBarShown());

    enum Action { Type, Enter, Next, Previous, F3, ShiftF3, Escape };
    struct Case {
        const char* name;
        Action action;
        const char* typed;
        const char* selected;
        int position;
    };
    // The cases run in order on one window, each going on from the state the last one left, so
    // they can't be reordered or dropped singly. Position -1 means there is no current match.
    const Case cases[] = {
        {"typing finds from the top", Type, "alpha", "Alpha", 0},
        {"Enter goes on", Enter, nullptr, "ALPHA", 11},
        {"> goes on", Next, nullptr, "alpha", 23},
        {"Enter wraps after the last", Enter, nullptr, "Alpha", 0},
        {"< goes back and wraps", Previous, nullptr, "alpha", 23},
        {"< goes back", Previous, nullptr, "ALPHA", 11},
        {"a change starts from the top", Type, "gamma", "gamma", 17},
        {"an empty field resets", Type, "", "gamma", -1},
        {"Escape hides the bar and restores the last recorded selection", Escape, nullptr, "gamma", -1},
        {"F3 with the bar hidden", F3, nullptr, "Alpha", 0},
        {"Shift+F3 backward wraps", ShiftF3, nullptr, "alpha", 23},
    };
    for (const Case& c : cases) {
        switch (c.action) {
        case Type:
            // SetValue sends a text event, as typing does, and that event starts the search.
            if (std::string(c.typed) == "")
                script->FindField()->SetValue("");
            else
                script->FindField()->SetValue(c.typed);
            break;
        case Enter: {
            // The Enter event is built by hand and given to the field's own handler, with the
            // field as its source.
            wxCommandEvent event(wxEVT_TEXT_ENTER, script->FindField()->GetId());
            event.SetEventObject(script->FindField());
            script->FindField()->GetEventHandler()->ProcessEvent(event);
            break;
        }
        case Next: Press(script, ">"); break;
        case Previous: Press(script, "<"); break;
        // ChangeValue sends no text event, so the match must come from the F3 key itself and not
        // from the change of text.
        case F3: script->FindField()->ChangeValue("alpha"); Key(script, WXK_F3); break;
        case ShiftF3: Key(script, WXK_F3, true); break;
        case Escape: Key(script, WXK_ESCAPE); break;
        }
        EXPECT_EQ(Selected(script), c.selected) << c.name;
        EXPECT_EQ(script->FoundPosition(), c.position) << c.name;
        // With the bar shown, Escape may hide only the bar; the dialog has to stay open.
        if (c.action == Escape) {
            EXPECT_FALSE(script->FindBarShown()) << c.name;
            EXPECT_TRUE(dialog->IsShown()) << c.name;
        }
    }
    EXPECT_TRUE(PN::IsTextScriptOpen(document->GetID())) << "Escape closed the window";
    CloseScript(script);
}

TEST_F(TextScriptTests, TheNewestWindowIsRegisteredAndTheFrameIsSaved)
{
    PN::WinDocument* document = New();
    const int number = document->GetID();
    const std::string path = Write("two.txt", "one two");
    PN::MyRichText* older = OpenScript(document, path);
    // The registry holds one script per document number, so the second window takes the first
    // one's place.
    PN::MyRichText* newer = OpenScript(document, path);
    ASSERT_NE(older, newer);
    CloseScript(older);
    // Closing finishes in the event loop, so without this the check could run before the older
    // window has had its chance to unregister anything.
    ASSERT_TRUE(PumpUntilSettled());
    EXPECT_TRUE(PN::IsTextScriptOpen(number)) << "closing the older one unregistered the newer";
    EXPECT_EQ(PN::MyRichText::For(number), newer);
    newer->Window()->SetSize(40, 50, 420, 380);
    ASSERT_TRUE(PumpUntilDrawn(newer->Window())) << "the script window was never drawn";
    // Read back once the window is drawn, so the later comparison uses the size it really got,
    // which need not be the 420 by 380 asked for.
    const wxRect frame = newer->Window()->GetRect();
    CloseScript(newer);
    PumpUntil([&] { return !PN::IsTextScriptOpen(number); });
    EXPECT_FALSE(PN::IsTextScriptOpen(number));

    PN::MyRichText* again = OpenScript(document, path);
    ASSERT_NE(again, nullptr);
    // Only the size is compared, not the position.
    EXPECT_EQ(again->Window()->GetSize(), frame.GetSize());

    // The document window takes the dialog down: the registry forgets it.
    Close(document);
    PumpUntil([&] { return !PN::IsTextScriptOpen(number); });
    EXPECT_FALSE(PN::IsTextScriptOpen(number));
    // No script is registered any more; the call has to return quietly, without a window to focus.
    PN::FocusTextScript(number);
}

} // namespace
} // namespace PNTest
