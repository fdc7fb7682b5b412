// The text-script window beside a real document window: where its text comes
// from, zoom, find and keys, its registry, its saved frame, and matching
// against the document's speech markers in both directions.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "EffectStack/EffectStack.h"
#include "EffectStack/SoundEffect.h"
#include "Engine/DocumentWindowHooks.h"
#include "Engine/WaveViewEngine.h"
#include "MetaData/Marker.h"
#include "MetaData/Markers.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/MCEnsemble.h"
#include "Win/ScriptWindowHooks.h"
#include "Win/TextScriptWindow.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace PNTest {
namespace {

class TextScriptTests : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        PN::InstallScriptWindowHooks();
        PN::WithGuile([] {
            scm_c_eval_string("(define saved-frames '())"
                              "(define (get-default-window-frame key) (let ((f (assoc key saved-frames))) (if f (cdr f) #f)))"
                              "(define (set-default-window-frame key . frame) (set! saved-frames (acons key frame saved-frames)))"
                              "(define (should-auto-scroll-script) #t)");
        });
    }

    void TearDown() override
    {
        PN::SetDocumentWindowHooks({});
        DocumentWindowTest::TearDown();
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    PN::MyRichText* OpenScript(PN::WinDocument* document, const std::string& path)
    {
        PN::TextScriptOpen(document->GetID(), path, document->GetEngine());
        Pump(30);
        return PN::MyRichText::For(document->GetID());
    }

    static void CloseScript(PN::MyRichText* script) { script->Window()->Close(); }

    static std::string Selected(PN::MyRichText* script)
    {
        long from = 0, to = 0;
        script->Control()->GetSelection(&from, &to);
        return wxString(script->Text().substr(size_t(from), size_t(to - from))).utf8_string();
    }

    static void Key(PN::MyRichText* script, int code, bool shift = false, bool control = false)
    {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.m_shiftDown = shift;
        event.m_controlDown = control;
        event.SetEventObject(script->Window());
        script->Window()->GetEventHandler()->ProcessEvent(event);
    }

    static void Press(PN::MyRichText* script, const wxString& label)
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
};

TEST_F(TextScriptTests, TextComesFromUtf8RichTextOrTheClipboard)
{
    PN::WinDocument* document = New();
    struct Case {
        const char* name;
        std::string bytes;
        bool clipboard;
        const char* text;
        // A character, its height in twips and its text colour (-1: not checked).
        int position;
        int height;
        int32_t colour;
    };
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
                wxClipboardLocker locker;
                ASSERT_FALSE(!locker) << c.name;
                auto* data = new wxCustomDataObject(wxDataFormat("text/rtf"));
                data->SetData(c.bytes.size(), c.bytes.data());
                wxTheClipboard->SetData(data);
            }
            PN::TextScriptOpenFromClipboard(document->GetID(), document->GetEngine());
            Pump(30);
            script = PN::MyRichText::For(document->GetID());
        } else {
            script = OpenScript(document, Write("script.txt", c.bytes));
        }
        ASSERT_NE(script, nullptr) << c.name;
        wxDialog* dialog = script->Window();
        EXPECT_EQ(dialog->GetTitle(), "Text Script") << c.name;
        const wxSize size = dialog->ToDIP(dialog->GetSize());
        EXPECT_LE(size.x, 700) << c.name;
        EXPECT_LE(size.y, 900) << c.name;
        EXPECT_EQ(wxString(script->Text()).utf8_string(), c.text) << c.name;
        if (c.height) {
            EXPECT_EQ(script->HeightAt(c.position), c.height) << c.name;
        }
        if (c.colour >= 0) {
            wxTextAttr attr;
            ASSERT_TRUE(script->Control()->GetStyle(c.position, attr)) << c.name;
            EXPECT_EQ(attr.GetTextColour(), wxColour(0xC8, 0, 0)) << c.name;
        }
        CloseScript(script);
        Pump(30);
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
    for (const auto& run : loaded)
        zoomed.push_back(int(std::floor(run.height * 1.2)));
    EXPECT_EQ(heights(), zoomed) << "each height × 1.2, truncated";
    script->Zoom(true);
    script->Zoom(true);
    for (int i = 0; i < 3; ++i)
        script->Zoom(false);
    EXPECT_EQ(heights(), before);
    EXPECT_EQ(script->ZoomFactor(), 1.0);
    // Endless zooming stops at the control's limits instead of overflowing.
    for (int i = 0; i < 200; ++i)
        script->Zoom(true);
    for (int h : heights())
        EXPECT_LE(h, 1638 * 20);
    for (int i = 0; i < 400; ++i)
        script->Zoom(false);
    for (int h : heights())
        EXPECT_GE(h, 20);
    CloseScript(script);
}

TEST_F(TextScriptTests, FindBarAndKeys)
{
    PN::WinDocument* document = New();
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
            if (std::string(c.typed) == "")
                script->FindField()->SetValue("");
            else
                script->FindField()->SetValue(c.typed);
            break;
        case Enter: {
            wxCommandEvent event(wxEVT_TEXT_ENTER, script->FindField()->GetId());
            event.SetEventObject(script->FindField());
            script->FindField()->GetEventHandler()->ProcessEvent(event);
            break;
        }
        case Next: Press(script, ">"); break;
        case Previous: Press(script, "<"); break;
        case F3: script->FindField()->ChangeValue("alpha"); Key(script, WXK_F3); break;
        case ShiftF3: Key(script, WXK_F3, true); break;
        case Escape: Key(script, WXK_ESCAPE); break;
        }
        EXPECT_EQ(Selected(script), c.selected) << c.name;
        EXPECT_EQ(script->FoundPosition(), c.position) << c.name;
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
    PN::MyRichText* newer = OpenScript(document, path);
    ASSERT_NE(older, newer);
    CloseScript(older);
    Pump(30);
    EXPECT_TRUE(PN::IsTextScriptOpen(number)) << "closing the older one unregistered the newer";
    EXPECT_EQ(PN::MyRichText::For(number), newer);
    newer->Window()->SetSize(40, 50, 420, 380);
    Pump(100);
    const wxRect frame = newer->Window()->GetRect();
    CloseScript(newer);
    Pump(30);
    EXPECT_FALSE(PN::IsTextScriptOpen(number));

    PN::MyRichText* again = OpenScript(document, path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Window()->GetSize(), frame.GetSize());

    // The document window takes the dialog down: the registry forgets it.
    Close(document);
    Pump(50);
    EXPECT_FALSE(PN::IsTextScriptOpen(number));
    PN::FocusTextScript(number);
}

// Markers one word each, 4000 frames apart from frame 4000, in the document
// of a 4-second tone, and a script to match them against.
class TextScriptMatching : public TextScriptTests {
protected:
    void Load(const std::string& text, const std::vector<std::string>& words)
    {
        document_ = OpenTone(4.0);
        ASSERT_NE(document_, nullptr);
        engine_ = document_->GetEngine();
        script_ = OpenScript(document_, Write("match.txt", text));
        ASSERT_NE(script_, nullptr);
        PN::Markers markers;
        for (size_t i = 0; i < words.size(); ++i)
            markers.Add(PN::MakeSpeechMarker(SampleTime(4000 * (i + 1)), words[i]), false);
        engine_->GetEffectStack()->CurrentEffect()->SetMarkers(markers);
        PN::TextScriptMarkersChanged(document_->GetID());
    }

    // Where `word` (its `nth` occurrence) starts in the text.
    int At(const std::string& word, int nth = 0) const
    {
        const std::wstring w = wxString::FromUTF8(word).ToStdWstring();
        size_t p = script_->Text().find(w);
        while (nth-- > 0)
            p = script_->Text().find(w, p + 1);
        EXPECT_NE(p, std::wstring::npos) << word;
        return int(p);
    }

    bool Yellow(int position) const
    {
        wxTextAttr attr;
        script_->Control()->GetStyle(position, attr);
        return attr.GetBackgroundColour() == wxColour(255, 255, 0);
    }

    void UserSelects(int from, int to)
    {
        script_->Control()->SetSelection(from, to);
        script_->CheckSelection();
    }

    PN::WinDocument* document_ = nullptr;
    WaveViewEngine* engine_ = nullptr;
    PN::MyRichText* script_ = nullptr;
};

TEST_F(TextScriptMatching, MatchedWordsAreHighlighted)
{
    struct Case {
        const char* name;
        std::string text;
        // Places given as a word and what the character there should be.
        std::vector<std::pair<std::string, bool>> yellow;
    };
    const std::vector<std::string> markers = {"alpha", "beta", "gamma", "don't", "delta", "42", "epsilon", "zeta"};
    const Case cases[] = {
        {"one stretch over commas and spaces, the full stop white",
         "alpha, beta gamma, don't delta 42 epsilon zeta. Other",
         {{"alpha", true}, {",", true}, {"don't", true}, {"'", true}, {"42", true}, {"zeta", true}, {".", false},
          {"Other", false}}},
        {"a skipped word splits the stretch; the last word of the text counts",
         "alpha beta gamma don't delta EXTRA 42 epsilon zeta",
         {{"delta", true}, {"EXTRA", false}, {"42", true}, {"zeta", true}}},
        {"with U+2019 the apostrophe word is two words",
         "alpha beta gamma don\xe2\x80\x99t delta 42 epsilon zeta",
         {{"alpha", true}, {"don", false}, {"delta", true}}},
    };
    for (const Case& c : cases) {
        Load(c.text, markers);
        ASSERT_FALSE(script_->Matches().empty()) << c.name;
        for (const auto& [word, yellow] : c.yellow)
            EXPECT_EQ(Yellow(At(word)), yellow) << c.name << ": " << word;
        CloseScript(script_);
        Close(document_);
        Pump(30);
    }
}

TEST_F(TextScriptMatching, TextAndDocumentFollowEachOther)
{
    // Two runs in the other order than their markers: the junk between them is
    // too long to bridge, and the marker "gap" keeps their times from touching.
    Load("six seven eight nine ten a b c d e f g one two three four five unmatched.",
         {"one", "two", "three", "four", "five", "gap", "six", "seven", "eight", "nine", "ten"});
    const int channels = engine_->GetEffectStack()->CurrentEffect()->ChannelCount();
    auto selection = [&](std::vector<PN::Range> ranges) {
        PN::Ensemble e;
        for (const PN::Range& r : ranges)
            e.Add(r);
        return PN::MCEnsemble(channels, e);
    };
    auto area = engine_->GetVisibleArea();
    area.SetRange(PN::Range{0, 30000});
    engine_->SetVisibleArea(area);

    struct Case {
        const char* name;
        int from;
        int to;
        PN::MCEnsemble selection;
        SampleTime cursor;
        PN::Range visible;
    };
    const Case cases[] = {
        {"a click in a matched word moves the cursor", At("three") + 1, At("three") + 1, selection({}), 12000,
         {0, 30000}},
        {"a click between words clears the selection only", At("b"), At("b"), selection({}), 12000, {0, 30000}},
        {"a drag over three words selects their time", At("two"), At("four") + 2,
         selection({{8000, 20000}}), 12000, {0, 30000}},
        {"two runs give two ranges; the visible part keeps the view", At("nine"), At("two") + 1,
         selection({{4000, 12000}, {40000, 44000}}), 12000, {0, 30000}},
        {"a selection out of view is centred", At("seven"), At("eight") + 5, selection({{32000, 40000}}), 12000,
         {21000, 51000}},
    };
    for (const Case& c : cases) {
        UserSelects(c.from, c.to);
        EXPECT_EQ(engine_->GetSelection(), c.selection) << c.name;
        EXPECT_EQ(engine_->GetCursorPosition().Position(), c.cursor) << c.name;
        EXPECT_EQ(engine_->GetVisibleArea().Range(), c.visible) << c.name;
    }

    // The document's selection and cursor show in the text.
    PN::TextScriptSelectionChanged(document_->GetID(), selection({{13000, 21000}}));
    EXPECT_EQ(Selected(script_), "three four five");
    PN::TextScriptCursorChanged(document_->GetID(), PN::CursorPosition(32000, {0, 1}));
    EXPECT_EQ(Selected(script_), "seven");
    PN::TextScriptCursorChanged(document_->GetID(), PN::CursorPosition(46000, {0, 1}));
    EXPECT_EQ(Selected(script_), "seven") << "the last marker's words have no time";
    // Following the document is no user selection: the document keeps its own.
    EXPECT_EQ(engine_->GetSelection(), selection({{32000, 40000}}));
}

} // namespace
} // namespace PNTest
