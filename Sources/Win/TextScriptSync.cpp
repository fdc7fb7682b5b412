// The text-script window and its document following each other: the text's
// words matched against the speech markers and highlighted, text selections
// applied to the document, and the document's cursor and selection shown in
// the text.

#include "Win/TextScriptWindow.h"

#include "EffectStack/EffectStack.h"
#include "EffectStack/SoundEffect.h"
#include "Engine/WaveViewEngine.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/MCEnsemble.h"
#include "Win/ScriptTextControl.h"
#include "Win/UTF8Path.h"

#include <wx/textctrl.h>

#include <cwctype>

namespace PN {

namespace {

// A scriptReference carries the place of a word in the text: its length in the high 32 bits, its
// start in the low 32. A word of 4 characters at position 6 is (4 << 32) | 6, so these helpers
// give 6, 4 and an end of 10, one past the last character.
int TextStart(const ScriptMatch& m) { return int(m.scriptReference & 0xFFFFFFFFu); }
int TextLength(const ScriptMatch& m) { return int(m.scriptReference >> 32); }
int TextEnd(const ScriptMatch& m) { return TextStart(m) + TextLength(m); }

// Calls `group(first, last)` for each stretch of adjacent records of one run.
template <typename F>
void ForEachRun(const std::vector<ScriptMatch>& matches, F group)
{
    // Each group is the half-open index range [i, j) of neighbours with equal chainIndex. Equal
    // values that are not adjacent form separate groups, so the order of the records matters.
    size_t i = 0;
    while (i < matches.size()) {
        size_t j = i + 1;
        while (j < matches.size() && matches[j].chainIndex == matches[i].chainIndex)
            ++j;
        group(i, j);
        i = j;
    }
}

} // namespace

void MyRichText::AddWords()
{
    const size_t length = text_.size();
    size_t start = 0;
    bool inWord = false;
    // The loop goes one past the end and reads a zero there, which closes a word that runs up to
    // the end of the text. The apostrophe counts as part of a word: "Don't stop" gives "Don't"
    // with start 0 and length 5, and "stop" with start 6 and length 4.
    for (size_t i = 0; i <= length; ++i) {
        const wchar_t c = i < length ? text_[i] : 0;
        const bool part = c == L'\'' || (c != 0 && std::iswalnum(static_cast<wint_t>(c)));
        if (part && !inWord) {
            start = i;
            inWord = true;
        } else if (!part && inWord) {
            inWord = false;
            std::string word = ToUTF8Path(wxString(text_.substr(start, i - start)));
            // Start and length count characters of text_, not bytes of the converted word, because
            // they serve later as positions in the control.
            const uint64_t reference = (uint64_t(i - start) << 32) | uint64_t(start);
            matcher_->AddScriptWord(word, reference);
        }
    }
}

void MyRichText::MatchMarkers()
{
    ScopeLog scope("PN::MyRichText::MatchMarkers", __FILE__, __LINE__);
    // Without an engine, a matcher or a current effect, the earlier matches and their highlight
    // stay as they are.
    if (!engine_ || !matcher_)
        return;
    EffectStack* stack = engine_->GetEffectStack();
    SoundEffectPtr node = stack ? stack->CurrentEffect() : nullptr;
    if (!node)
        return;
    matcher_->AddMarkers(node->GetMarkers(), matches_);
    Highlight();
    if (matches_.empty() || !engine_->IsRecording())
        return;
    bool scroll = false;
    // A failing script call is logged and leaves scroll false, so the matching already done is
    // kept.
    try {
        scroll = CallGuile<bool>("should-auto-scroll-script");
    } catch (const std::exception& error) {
        PN_LOG_WARN << "should-auto-scroll-script: " << error.what();
    }
    if (scroll)
        ScrollToCharacter(TextStart(matches_.back()));
}

void MyRichText::ShowMatches(std::vector<ScriptMatch> matches)
{
    // The given matches replace the stored ones without asking the matcher; the selection and
    // cursor handlers work from them from here on.
    matches_ = std::move(matches);
    Highlight();
}

void MyRichText::ScrollToCharacter(int position) { ScrollCharacterToMiddle(richEdit_, position); }

void MyRichText::Highlight()
{
    // Tags are drawn at the next idle time, so the control is not frozen
    // (freezing it would swap its text out while the tags go on).
    updatingControl_ = true;
    // Setting the selection back can move the view, so the scroll position is read first and
    // restored after it.
    const int scroll = VerticalScroll(richEdit_);
    long from = 0, to = 0;
    richEdit_->GetSelection(&from, &to);
    ClearHighlight();
    size_t i = 0;
    // Matches with consecutive word indices are painted as one stretch, which also colours the gap
    // between the words. With words at 0 to 5 and 6 to 10 the range starts at 0 and has length 10,
    // including the space at 5.
    while (i < matches_.size()) {
        size_t j = i + 1;
        while (j < matches_.size() && matches_[j].scriptWordIndex == matches_[j - 1].scriptWordIndex + 1)
            ++j;
        HighlightRange(TextStart(matches_[i]), TextEnd(matches_[j - 1]) - TextStart(matches_[i]));
        i = j;
    }
    richEdit_->SetSelection(from, to);
    SetVerticalScroll(richEdit_, scroll);
    richEdit_->Refresh();
    updatingControl_ = false;
}

void MyRichText::ClearHighlight()
{
    ClearBackgrounds(richEdit_);
    SetBackground(richEdit_, 0, int(text_.size()), 0xFFFFFF);
}

void MyRichText::HighlightRange(int start, int length) { SetBackground(richEdit_, start, start + length, 0xFFFF00); }

// Turns the text selection into ranges of document time. Within a run, the range goes from the
// first touched match to the last, so the time between the words is included; separate runs give
// separate ranges.
void MyRichText::ApplyTextSelection()
{
    if (!engine_)
        return;
    const int a = selStart_;
    const int b = selEnd_;
    Ensemble ranges;
    ForEachRun(matches_, [&](size_t first, size_t last) {
        int taking = -1, lastTaking = -1;
        for (size_t k = first; k < last; ++k) {
            const ScriptMatch& m = matches_[k];
            // A bare caret has no extent and overlaps nothing, so it needs its own test. For a
            // word at 6 to 10, a caret at 6 is inside and one at 10 is not; a selection from 8 to
            // 12 overlaps by min(12, 10) - max(8, 6) = 2.
            const bool caretInside = TextStart(m) <= a && a < TextEnd(m);
            const bool overlaps = std::min(b, TextEnd(m)) - std::max(a, TextStart(m)) > 0;
            if (caretInside || overlaps) {
                if (taking < 0)
                    taking = int(k);
                lastTaking = int(k);
            }
        }
        if (taking >= 0)
            ranges.Add(Range{matches_[size_t(taking)].position, matches_[size_t(lastTaking)].endPosition});
    });
    // While this flag is set, SelectionChanged and CursorChanged return at once, so the engine
    // calls below cannot come back and alter the text selection that caused them.
    applyingToDocument_ = true;
    EffectStack* stack = engine_->GetEffectStack();
    SoundEffectPtr node = stack ? stack->CurrentEffect() : nullptr;
    const int channels = node ? node->ChannelCount() : 0;
    // A caret clears the document's selection and moves the cursor to the start of the matched
    // time. With no match the cursor stays where it was.
    if (a == b) {
        engine_->SetSelection(MCEnsemble(channels));
        if (!ranges.Empty()) {
            CursorPosition cursor = engine_->GetCursorPosition();
            cursor.SetPosition(ranges.Begin());
            engine_->SetCursorPosition(cursor);
        }
    } else {
        engine_->SetSelection(MCEnsemble(channels, ranges));
    }
    // The view moves only when none of the ranges overlaps it; a partly visible range is enough to
    // leave it alone. The length is kept: ranges from 1000 to 3000 in a view 1000 long have their
    // centre at 2000 and give a view of 1500 to 2500.
    if (!ranges.Empty()) {
        VisibleArea area = engine_->GetVisibleArea();
        const Range shown = area.Range();
        bool visible = false;
        if (shown.end > shown.begin)
            for (const Range& r : ranges.Ranges())
                if (r.begin < shown.end && shown.begin < r.end)
                    visible = true;
        if (!visible) {
            const SampleTime centre = (ranges.Begin() + ranges.End()) / 2;
            const double length = area.Length();
            area.SetRange(Range{SampleTime(double(centre) - length * 0.5), SampleTime(double(centre) + length * 0.5)});
            engine_->SetVisibleArea(area);
        }
    }
    applyingToDocument_ = false;
}

// The reverse of ApplyTextSelection: document ranges become text spans, one for each range and run
// that meet. An empty selection, or one that touches no match, collapses to a caret in the visible
// part of the text.
void MyRichText::SelectionChanged(const EnsembleT<SampleTime>& ranges)
{
    if (applyingToDocument_)
        return;
    if (ranges.Empty()) {
        updatingControl_ = true;
        CaretToVisibleLine();
        updatingControl_ = false;
        return;
    }
    EnsembleT<long long> text;
    for (const Range& r : ranges.Ranges())
        ForEachRun(matches_, [&](size_t first, size_t last) {
            int taking = -1, lastTaking = -1;
            for (size_t k = first; k < last; ++k) {
                const ScriptMatch& m = matches_[k];
                // Both ranges are half-open, so a match that ends exactly where the selection
                // begins is not taken.
                if (r.begin < m.endPosition && m.position < r.end) {
                    if (taking < 0)
                        taking = int(k);
                    lastTaking = int(k);
                }
            }
            if (taking >= 0)
                text.Add({TextStart(matches_[size_t(taking)]), TextEnd(matches_[size_t(lastTaking)])});
        });
    updatingControl_ = true;
    // The control has a single selection, so several spans are joined: 0 to 5 and 20 to 25 select
    // 0 to 25.
    if (text.Empty())
        CaretToVisibleLine();
    else
        SelectInControl(int(text.Begin()), int(text.End()));
    updatingControl_ = false;
}

void MyRichText::CursorChanged(SampleTime position)
{
    if (applyingToDocument_ || matches_.empty())
        return;
    // The first match that contains the position is selected. Between matches nothing changes, so
    // the last word stays selected through a pause.
    for (const ScriptMatch& m : matches_)
        if (m.position <= position && position < m.endPosition) {
            updatingControl_ = true;
            SelectInControl(TextStart(m), TextEnd(m));
            updatingControl_ = false;
            return;
        }
}

void MyRichText::CaretToVisibleLine()
{
    // The caret goes to a line taken from the current view, and the scroll position is put back,
    // so that dropping the selection does not make the text jump.
    const int position = LineStartBelowFirstVisible(richEdit_);
    const int scroll = VerticalScroll(richEdit_);
    SelectInControl(position, position);
    SetVerticalScroll(richEdit_, scroll);
}

void MyRichText::SelectInControl(int from, int to) { richEdit_->SetSelection(from, to); }

} // namespace PN
