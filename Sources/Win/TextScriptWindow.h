#pragma once
// The text-script window: the written text of a recording (a UTF-8 or rich
// text file, or the clipboard) in a read-only text control beside the
// document's window. Words of the text that match the document's speech
// markers are highlighted; a click or a selection in the text moves the
// document's cursor or selection to their sound, and the document's cursor
// and selection show as a selection in the text. A tool bar zooms the text
// and opens a find bar. Main thread only.
//
// Positions are characters of the control (a line end is one character);
// the text, the word references and the selections use them alike.

#include "Speech/ScriptMatcher.h"
#include "Utils/EnsembleT.h"

#include <memory>
#include <string>
#include <vector>

class wxDialog;
class wxPanel;
class wxTextCtrl;

namespace PN {
class WaveViewEngine;

// Opens a new window beside document `document`'s window (nothing when it has
// none), also when one is open; an empty path takes the clipboard's text.
void TextScriptOpen(int document, const std::string& path, WaveViewEngine* engine);
void TextScriptOpenFromClipboard(int document, WaveViewEngine* engine);
bool IsTextScriptOpen(int document);
void FocusTextScript(int document);

// The clipboard's rich text ("text/rtf"), else its plain text; empty when it
// holds neither.
std::string GetClipboardScript();

// One open text-script window's state; the dialog owns the controls.
class MyRichText {
public:
    struct SizeRun {
        int start;
        // Twips (1/20 point); 0 when the run's size did not read as uniform.
        int height;
        friend bool operator==(const SizeRun&, const SizeRun&) = default;
    };

    // Throws std::runtime_error when the file cannot be read.
    MyRichText(wxDialog* window, int document, WaveViewEngine* engine, const std::string& path);
    ~MyRichText();
    MyRichText(const MyRichText&) = delete;
    MyRichText& operator=(const MyRichText&) = delete;

    void Zoom(bool in);
    void Find(bool forward);
    void FindFromStart();
    void ShowFindBar();
    void HideFindBar();
    void Layout();

    void MatchMarkers();
    // Replaces the matches and highlights them.
    void ShowMatches(std::vector<ScriptMatch> matches);
    void SelectionChanged(const EnsembleT<SampleTime>& ranges);
    void CursorChanged(SampleTime position);
    // Reads the control's selection and, when the user changed it, applies it to the document.
    void CheckSelection();

    wxDialog* Window() const { return window_; }
    wxTextCtrl* Control() const { return richEdit_; }
    wxPanel* FindPanel() const { return findPanel_; }
    wxTextCtrl* FindField() const { return findField_; }
    bool FindBarShown() const { return findBarShown_; }
    const std::wstring& Text() const { return text_; }
    const std::vector<SizeRun>& SizeRuns() const { return sizeRuns_; }
    double ZoomFactor() const { return zoom_; }
    const std::vector<ScriptMatch>& Matches() const { return matches_; }
    int FoundPosition() const { return foundPos_; }
    int FoundLength() const { return foundLength_; }
    // The character height the control shows at `position`, in twips.
    int HeightAt(int position) const;

    // The newest window of a document, or null.
    static MyRichText* For(int document);

private:
    void CreateRichEdit();
    void SetTextBytes(const std::string& bytes);
    void SetRichOrPlain(const std::string& utf8OrRtf);
    std::wstring ReadText() const;
    void CollectSizeRuns();
    void BindControlInput();

    void AddWords();
    void Highlight();
    void ClearHighlight();
    void HighlightRange(int start, int length);
    void ScrollToCharacter(int position);
    void ApplyTextSelection();
    void CaretToVisibleLine();
    void SelectInControl(int from, int to);

    WaveViewEngine* engine_;
    wxDialog* window_;
    wxTextCtrl* richEdit_ = nullptr;
    std::wstring text_;
    std::vector<SizeRun> sizeRuns_;
    double zoom_ = 1.0;
    // zoom_ is 1.2 to this power, so that as many steps out as in give 1 exactly.
    int zoomSteps_ = 0;
    int selStart_ = 0;
    int selEnd_ = 0;
    bool applyingToDocument_ = false;
    bool updatingControl_ = false;
    std::unique_ptr<ScriptMatcher> matcher_;
    std::vector<ScriptMatch> matches_;
    wxPanel* findPanel_ = nullptr;
    wxTextCtrl* findField_ = nullptr;
    bool findBarShown_ = false;
    int foundPos_ = -1;
    int foundLength_ = 0;
    int document_;
    // False once the object is gone, for calls queued before.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    friend void TextScriptOpen(int, const std::string&, WaveViewEngine*);
};

} // namespace PN
