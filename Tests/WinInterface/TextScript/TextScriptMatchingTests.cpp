// The text-script window matched against the document's speech markers:
// highlighting, and the text and the document following each other.

#include "WinInterface/TextScript/support/TextScriptFixture.h"

#include "EffectStack/EffectStack.h"
#include "EffectStack/SoundEffect.h"
#include "Engine/DocumentWindowHooks.h"
#include "Engine/WaveViewEngine.h"
#include "InterfaceEngine/CursorPosition.h"
#include "MetaData/Marker.h"
#include "MetaData/Markers.h"
#include "Utils/MCEnsemble.h"
#include "WinInterface/WinDocument.h"

#include <wx/textctrl.h>

namespace PNTest {
namespace {

// Markers one word each, 4000 frames apart from frame 4000, in the document
// of a 4-second tone (one per test), and a script to match them against.
class TextScriptMatching : public TextScriptTest {
protected:
    void Load(const std::string& text, const std::vector<std::string>& words)
    {
        if (!document_)
            document_ = OpenTone(4.0);
        ASSERT_NE(document_, nullptr);
        engine_ = document_->GetEngine();
        script_ = OpenScript(document_, Write("match.txt", text));
        ASSERT_NE(script_, nullptr);
        PN::Markers markers;
        for (size_t i = 0; i < words.size(); ++i)
            markers.Add(PN::MakeSpeechMarker(PN::SampleTime(4000 * (i + 1)), words[i]), false);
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
    PN::WaveViewEngine* engine_ = nullptr;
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
        ASSERT_TRUE(PumpUntilSettled()) << c.name;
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
        PN::SampleTime cursor;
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
