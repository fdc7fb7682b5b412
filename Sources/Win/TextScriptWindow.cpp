/*
 * Shows a script from a file or the clipboard, as RTF or plain text, in a read-only control inside
 * a dialog with zoom and find. TextScriptOpen builds the dialog and a MyRichText, whose
 * constructor loads the control, reads the text back into text_ and then collects font heights and
 * words from it; positions used later are offsets into that text_. Mouse, key and find actions end
 * in CheckSelection, which passes a changed selection on to the document. A map by document number
 * finds the open window. The dialog's handlers share one pointer to the object, which is set to
 * null when the object is deleted, so they test it before use.
 */
#include "Win/TextScriptWindow.h"

#include "Corvel/Windows/CorvelFrame.h"
#include "Utils/Logging.h"
#include "Utils/RtfReader.h"
#include "Utils/StdoutArchive.h"
#include "Utils/TextEncoding.h"
#include "Win/DocumentLaunch.h"
#include "Win/ScriptTextControl.h"
#include "WinInterface/ToolbarIcons.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace PN {

namespace {

// The newest window of each document number.
std::map<int, MyRichText*>& TextScripts()
{
    static std::map<int, MyRichText*> textScripts;
    return textScripts;
}

// The zoom factor is this value to the power of the step count: two steps in give 1.44.
constexpr double kZoomStep = 1.2;
// Heights stay within what the control can show (1 to 1638 points).
constexpr int kMinHeightTwips = 20;
// A point is 20 twips, so the upper limit is 32760.
constexpr int kMaxHeightTwips = 1638 * 20;
constexpr int kToolbarHeightDip = 40;

// Copies one element for one element, so an index into the decoded RTF text stays the same index
// in the result.
wxString ToWx(const std::u32string& text)
{
    std::wstring wide(text.begin(), text.end());
    return wxString(wide);
}

// Unpacks red from the high byte, then green and blue: 0xFF8000 becomes 255, 128, 0.
wxColour Colour(int32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

} // namespace

MyRichText* MyRichText::For(int document)
{
    // Null means that the document has no open script window, so callers test the result.
    const auto found = TextScripts().find(document);
    return found == TextScripts().end() ? nullptr : found->second;
}

bool IsTextScriptOpen(int document) { return MyRichText::For(document) != nullptr; }

void FocusTextScript(int document)
{
    if (MyRichText* script = MyRichText::For(document))
        script->Window()->Raise();
}

std::string GetClipboardScript()
{
    // The locker holds the clipboard open until it goes out of scope, on every return path. If the
    // clipboard cannot be opened, the result is the empty string.
    wxClipboardLocker locker;
    if (!locker)
        return {};
    std::string bytes;
    const wxDataFormat rtf("text/rtf");
    // RTF is preferred over plain text to keep the formatting. When RTF is offered but cannot be
    // fetched, the result is empty; plain text is not tried then.
    if (wxTheClipboard->IsSupported(rtf)) {
        wxCustomDataObject data(rtf);
        if (wxTheClipboard->GetData(data))
            bytes.assign(static_cast<const char*>(data.GetData()), data.GetSize());
    } else if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data))
            bytes = data.GetText().utf8_string();
    }
    // Up to the first zero byte, as text always ends there.
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    return bytes;
}

MyRichText::MyRichText(wxDialog* window, int document, WaveViewEngine* engine, const std::string& path)
    : engine_(engine), window_(window), document_(document)
{
    std::string bytes;
    if (!path.empty()) {
        // The file is read before the control is made and the window is registered. A throw here
        // therefore leaves no entry in the map, which matters because the destructor does not run
        // for a constructor that throws. TextScriptOpen catches the error and destroys the dialog.
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            PN_LOG_ERROR << "Failed to open the file.";
            throw std::runtime_error("Couldn't load script file.");
        }
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // Unlike clipboard text, a file gets no Latin-1 reading: what is not
        // UTF-8 shows as no text.
        if (!IsWellFormedUTF8(bytes))
            bytes.clear();
    } else {
        bytes = GetClipboardScript();
    }
    CreateRichEdit();
    // A newer window for the same document takes over the entry of an older one.
    TextScripts()[document] = this;
    if (!path.empty())
        SetRichOrPlain(bytes);
    else
        SetTextBytes(bytes);
    // The order matters from here. The text is read back from the loaded control so that offsets
    // into text_ agree with control positions; CollectSizeRuns and AddWords walk text_, AddWords
    // also needs the matcher, and MatchMarkers needs the words.
    text_ = ReadText();
    CollectSizeRuns();
    matcher_ = std::make_unique<ScriptMatcher>();
    AddWords();
    MatchMarkers();
}

// Clearing the shared flag first makes selection checks that are still queued by BindControlInput
// return without touching this object.
MyRichText::~MyRichText()
{
    *alive_ = false;
    auto& scripts = TextScripts();
    // The entry is looked up by pointer, not by document number. An older window whose entry was
    // taken over finds nothing and leaves the newer window registered.
    for (auto i = scripts.begin(); i != scripts.end(); ++i)
        if (i->second == this) {
            scripts.erase(i);
            break;
        }
}

void MyRichText::CreateRichEdit()
{
    // The dialog, as parent, owns the control, so the destructor does not delete it.
    // wxTE_NOHIDESEL asks for the selection to stay visible while the focus is elsewhere, for
    // example in the find field.
    richEdit_ = new wxTextCtrl(window_, wxID_ANY, wxString(), wxDefaultPosition, window_->GetClientSize(),
                               wxTE_MULTILINE | wxTE_RICH2 | wxTE_READONLY | wxTE_NOHIDESEL | wxVSCROLL);
    BindControlInput();
}

void MyRichText::SetTextBytes(const std::string& bytes)
{
    // Plain bytes are UTF-8 here; what is no valid UTF-8 reads as Latin-1.
    if (LooksLikeRtf(bytes) || IsWellFormedUTF8(bytes)) {
        SetRichOrPlain(bytes);
        return;
    }
    // Latin-1 gives a character to any byte, so this cannot fail on odd input: a lone byte E9
    // reads as U+00E9 and is passed on as the UTF-8 bytes C3 A9.
    SetRichOrPlain(wxString(bytes.data(), wxConvISO8859_1, bytes.size()).utf8_string());
}

void MyRichText::SetRichOrPlain(const std::string& text)
{
    std::vector<RtfRun> heights;
    richEdit_->Clear();
    if (!LooksLikeRtf(text)) {
        richEdit_->ChangeValue(wxString::FromUTF8(text));
    } else {
        try {
            // The text is parsed completely before the control is filled. ChangeValue, unlike
            // SetValue, sends no text event.
            const RtfDocument doc = ReadRtf(text);
            richEdit_->ChangeValue(ToWx(doc.text));
            // Runs that name no face keep the control's own.
            const wxFont base = richEdit_->GetFont();
            for (const RtfRun& run : doc.runs) {
                wxFont font = base;
                if (!run.face.empty())
                    font.SetFaceName(run.face);
                // Twips become points, with fractions kept: 240 gives 12 and 210 gives 10.5.
                font.SetFractionalPointSize(run.heightTwips / 20.0);
                font.SetWeight(run.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
                font.SetStyle(run.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
                wxTextAttr attr;
                attr.SetFont(font);
                // A negative colour means that the run sets none, so the control's default stays.
                if (run.colour >= 0)
                    attr.SetTextColour(Colour(run.colour));
                if (run.background >= 0)
                    attr.SetBackgroundColour(Colour(run.background));
                richEdit_->SetStyle(long(run.start), long(run.start + run.length), attr);
            }
            // Taken over only after all runs are styled, so a failed read leaves no heights to
            // record below.
            heights = doc.runs;
        } catch (const RtfError& error) {
            // RTF that cannot be read is reported and leaves an empty control; the window still
            // opens. Other exceptions pass through to the constructor's caller.
            ArchivedOutput() << "Couldn't set text:" << std::endl << error.what() << std::endl;
            richEdit_->Clear();
        }
    }
    richEdit_->SetInsertionPoint(0);
    for (const RtfRun& run : heights)
        SetLoadedCharacterHeight(richEdit_, int(run.start), int(run.start + run.length), run.heightTwips);
}

std::wstring MyRichText::ReadText() const
{
    std::wstring text = richEdit_->GetValue().ToStdWstring();
    // One character replaces one character, so the length and the positions stay those of the
    // control's text.
    std::replace(text.begin(), text.end(), L'\r', L'\n');
    return text;
}

int MyRichText::HeightAt(int position) const { return CharacterHeightAt(richEdit_, position); }

void MyRichText::CollectSizeRuns()
{
    // The control is asked at its format changes only, not once per character.
    sizeRuns_.clear();
    const int length = int(text_.size());
    int start = 0;
    while (start < length) {
        const int height = CharacterHeightAt(richEdit_, start);
        int next = start;
        // Format changes that keep the height are passed over. With bold from 10 to 20 at the same
        // 240 twips and 280 twips from 20 on, the runs are {0, 240} and {20, 280}. A run stores no
        // end: it reaches to the next run's start or to the end of the text.
        do
            next = NextFormatChange(richEdit_, next);
        while (next < length && CharacterHeightAt(richEdit_, next) == height);
        sizeRuns_.push_back({start, height});
        start = next;
    }
}

void MyRichText::Zoom(bool in)
{
    // Heights are computed from the loaded height and the total step count, not from the height
    // now shown, so rounding does not add up and stepping in and out returns to the same sizes. A
    // run of 240 twips shows at 288 after one step and at floor(345.6) = 345 after two.
    const int steps = zoomSteps_ + (in ? 1 : -1);
    const double zoom = std::pow(kZoomStep, steps);
    // A step that would take a height outside the control's range is not taken.
    for (const SizeRun& run : sizeRuns_) {
        // A run with height 0 neither limits the zoom nor is changed by it.
        if (run.height == 0)
            continue;
        const double height = std::floor(run.height * zoom);
        if (height < kMinHeightTwips || height > kMaxHeightTwips)
            return;
    }
    // Stored after all runs have passed the check, so a refused step changes neither the count nor
    // part of the text.
    zoomSteps_ = steps;
    zoom_ = zoom;
    if (sizeRuns_.empty())
        return;
    long from = 0, to = 0;
    richEdit_->GetSelection(&from, &to);
    for (size_t i = 0; i < sizeRuns_.size(); ++i) {
        const SizeRun& run = sizeRuns_[i];
        if (run.height == 0)
            continue;
        const int end = i + 1 < sizeRuns_.size() ? sizeRuns_[i + 1].start : int(text_.size());
        // Back at the loaded size, the loaded formatting shows unchanged.
        SetCharacterHeight(richEdit_, run.start, end, zoomSteps_ == 0 ? 0 : int(std::floor(run.height * zoom_)));
    }
    updatingControl_ = true;
    richEdit_->SetSelection(from, to);
    updatingControl_ = false;
    richEdit_->Refresh();
}

void MyRichText::ShowFindBar()
{
    // The panel is set by TextScriptOpen after construction, so it can still be null here.
    if (!findPanel_)
        return;
    if (!findBarShown_) {
        findPanel_->Show();
        findBarShown_ = true;
        Layout();
    }
    // Also done when the bar is already open: a repeated call returns to the field and selects its
    // text, ready to be typed over.
    findField_->SetFocus();
    findField_->SelectAll();
}

void MyRichText::HideFindBar()
{
    if (findBarShown_) {
        findPanel_->Hide();
        findBarShown_ = false;
        Layout();
    }
    // Runs even when the bar was not shown, so Escape at least brings the focus back to the text.
    // The last recorded selection is then set again, under the flag that keeps it from being
    // applied to the document.
    richEdit_->SetFocus();
    updatingControl_ = true;
    richEdit_->SetSelection(selStart_, selEnd_);
    updatingControl_ = false;
}

void MyRichText::FindFromStart()
{
    // With -1 the forward search begins at 0. As this runs on each edit of the field, a longer
    // word can stay on the hit it already has instead of moving past it.
    foundPos_ = -1;
    foundLength_ = 0;
    Find(true);
}

void MyRichText::Find(bool forward)
{
    const wxString needle = findField_ ? findField_->GetValue() : wxString();
    if (needle.empty()) {
        foundPos_ = -1;
        foundLength_ = 0;
        return;
    }
    // Both sides are lowered, so case does not matter, and positions found in hay are used as
    // positions in the control.
    const std::wstring hay = wxString(text_).Lower().ToStdWstring();
    const std::wstring what = needle.Lower().ToStdWstring();
    size_t found = std::wstring::npos;
    // Both directions wrap around. With hits at 0 and 20, forward from 20 searches from 21, finds
    // nothing and starts over at 0. Backward from 20 searches from 19 and finds 0; backward from 0
    // has nothing before it and takes the last hit, 20.
    if (forward) {
        found = hay.find(what, size_t(foundPos_ + 1));
        if (found == std::wstring::npos)
            found = hay.find(what);
    } else {
        if (foundPos_ > 0)
            found = hay.rfind(what, size_t(foundPos_ - 1));
        else if (foundPos_ < 0)
            found = hay.rfind(what);
        if (found == std::wstring::npos)
            found = hay.rfind(what);
    }
    // Without a hit, the selection and the last found position stay as they were.
    if (found == std::wstring::npos)
        return;
    foundPos_ = int(found);
    foundLength_ = int(what.size());
    richEdit_->SetSelection(foundPos_, foundPos_ + foundLength_);
    richEdit_->ShowPosition(foundPos_);
    // Called directly, with updatingControl_ not set here, so a hit selects the matching part of
    // the document just as a mouse selection would.
    CheckSelection();
}

void MyRichText::Layout()
{
    const wxSize client = window_->GetClientSize();
    // The toolbar's strip is left free at the top; the toolbar itself is sized by TextScriptOpen
    // and its size handler. The text gets what remains under the find bar, never less than 0 in a
    // very small window.
    int top = window_->FromDIP(kToolbarHeightDip);
    if (findBarShown_ && findPanel_) {
        const int height = findPanel_->GetBestSize().y;
        findPanel_->SetSize(0, top, client.x, height);
        top += height;
    }
    richEdit_->SetSize(0, top, client.x, std::max(0, client.y - top));
    richEdit_->Refresh();
}

void MyRichText::CheckSelection()
{
    long from = 0, to = 0;
    richEdit_->GetSelection(&from, &to);
    // Mouse movement leads here constantly, so an unchanged selection must end the call before the
    // document is touched.
    if (int(from) == selStart_ && int(to) == selEnd_)
        return;
    selStart_ = int(from);
    selEnd_ = int(to);
    // The new selection is recorded in any case; the flag only keeps it from going on to the
    // document.
    if (!updatingControl_)
        ApplyTextSelection();
}

void MyRichText::BindControlInput()
{
    // The control's own handling runs first; the selection it leaves is read
    // afterwards, unless the window's state went with its closing meanwhile.
    auto after = [this, alive = alive_](wxEvent& event) {
        // Skip lets the control process the event itself, and CallAfter puts the check off until
        // that has happened. The lambda holds its own share of alive_, which stays readable after
        // the object is gone.
        event.Skip();
        richEdit_->CallAfter([this, alive] {
            if (*alive)
                CheckSelection();
        });
    };
    const auto mouse = [after](wxMouseEvent& event) { after(event); };
    richEdit_->Bind(wxEVT_MOTION, mouse);
    richEdit_->Bind(wxEVT_LEFT_DOWN, mouse);
    richEdit_->Bind(wxEVT_LEFT_UP, mouse);
    richEdit_->Bind(wxEVT_RIGHT_DOWN, mouse);
    richEdit_->Bind(wxEVT_RIGHT_UP, mouse);
    richEdit_->Bind(wxEVT_KEY_DOWN, [after](wxKeyEvent& event) { after(event); });
}

// The empty path makes the constructor read the clipboard.
void TextScriptOpenFromClipboard(int document, WaveViewEngine* engine) { TextScriptOpen(document, std::string(), engine); }

void TextScriptOpen(int document, const std::string& path, WaveViewEngine* engine)
{
    wxWindow* parent = DocumentFrame(document);
    if (!parent)
        return;
    wxSize size = parent->FromDIP(wxSize(700, 900));
    const int display = wxDisplay::GetFromWindow(parent);
    // The first display stands in when the parent is on none. The size is then capped so that the
    // dialog fits the usable area.
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    size.x = std::min(size.x, area.width);
    size.y = std::min(size.y, area.height);
    auto* dialog = new wxDialog(parent, wxID_ANY, "Text Script", wxDefaultPosition, size,
                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    MyRichText* script = nullptr;
    try {
        script = new MyRichText(dialog, document, engine, path);
    } catch (const std::exception& error) {
        PN_LOG_ERROR << "Couldn't open text script: " << error.what();
        // No handler is bound yet at this point, so destroying the dialog is all the cleanup
        // needed.
        dialog->Destroy();
        return;
    }
    // The dialog owns the object: it goes with the dialog, also when the
    // document window takes the dialog down without closing it.
    auto owned = std::make_shared<MyRichText*>(script);
    dialog->Bind(wxEVT_DESTROY, [owned, dialog](wxWindowDestroyEvent& event) {
        event.Skip();
        // Destroy events of child windows travel up to the dialog too; without this test the first
        // child to go would delete the object.
        if (event.GetEventObject() == dialog) {
            delete *owned;
            *owned = nullptr;
        }
    });

    auto* toolbar = new wxToolBar(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    struct Tool {
        const char* icon;
        const char* label;
        const char* help;
        std::function<void()> action;
        bool reportMissing;
    };
    const Tool tools[] = {
        {"zoom-in", "Zoom In", "Zoom In", [owned] { if (*owned) (*owned)->Zoom(true); }, true},
        {"zoom-out", "Zoom Out", "Zoom Out", [owned] { if (*owned) (*owned)->Zoom(false); }, true},
        {"find", "Find", "Find in Script", [owned] { if (*owned) (*owned)->ShowFindBar(); }, false},
    };
    for (const Tool& tool : tools) {
        wxBitmapBundle icon;
        LoadToolbarBitmaps(tool.icon, icon);
        // A tool without an icon is left out. Find remains reachable with Ctrl+F, and its missing
        // icon is not reported.
        if (!icon.IsOk()) {
            if (tool.reportMissing)
                ArchivedOutput() << "couldn't load bitmap for " << tool.icon << std::endl;
            continue;
        }
        wxToolBarToolBase* added = toolbar->AddTool(wxID_ANY, tool.label, icon, tool.help);
        // The action is copied into the handler because the tools array ends with this function.
        toolbar->Bind(wxEVT_TOOL, [action = tool.action](wxCommandEvent&) { action(); }, added->GetId());
    }
    toolbar->Realize();

    auto* panel = new wxPanel(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // wxTE_PROCESS_ENTER is what makes the field send the Enter event bound below.
    auto* field = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(200, -1), wxTE_PROCESS_ENTER);
    field->SetHint("Find");
    auto* previous = new wxButton(panel, wxID_ANY, "<", wxDefaultPosition, wxSize(30, -1), wxBU_EXACTFIT);
    auto* next = new wxButton(panel, wxID_ANY, ">", wxDefaultPosition, wxSize(30, -1), wxBU_EXACTFIT);
    auto* close = new wxButton(panel, wxID_ANY, wxString::FromUTF8("\xC3\x97"), wxDefaultPosition, wxSize(30, -1), wxBU_EXACTFIT);
    const int flags = wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM;
    sizer->AddSpacer(4);
    sizer->Add(field, 1, flags, 4);
    sizer->AddSpacer(4);
    sizer->Add(previous, 0, flags, 4);
    sizer->AddSpacer(2);
    sizer->Add(next, 0, flags, 4);
    sizer->AddSpacer(4);
    sizer->Add(close, 0, flags, 4);
    sizer->AddSpacer(4);
    panel->SetSizer(sizer);
    // Starts hidden; ShowFindBar shows it and has Layout make room for it.
    panel->Hide();
    script->findPanel_ = panel;
    script->findField_ = field;
    field->Bind(wxEVT_TEXT, [owned](wxCommandEvent&) { if (*owned) (*owned)->FindFromStart(); });
    field->Bind(wxEVT_TEXT_ENTER, [owned](wxCommandEvent&) { if (*owned) (*owned)->Find(true); });
    previous->Bind(wxEVT_BUTTON, [owned](wxCommandEvent&) { if (*owned) (*owned)->Find(false); });
    next->Bind(wxEVT_BUTTON, [owned](wxCommandEvent&) { if (*owned) (*owned)->Find(true); });
    close->Bind(wxEVT_BUTTON, [owned](wxCommandEvent&) { if (*owned) (*owned)->HideFindBar(); });

    toolbar->SetSize(0, 0, dialog->GetClientSize().x, dialog->FromDIP(kToolbarHeightDip));

    // The dialog gets this event before the focused control does, so the keys work from both the
    // text and the find field. Keys handled here are not skipped, which also keeps Escape from
    // closing the dialog as it does by default.
    dialog->Bind(wxEVT_CHAR_HOOK, [owned](wxKeyEvent& event) {
        MyRichText* script = *owned;
        if (!script) {
            event.Skip();
            return;
        }
        const int key = event.GetKeyCode();
        if ((key == 'F' || key == 'f') && event.ControlDown()) {
            script->ShowFindBar();
        } else if (key == WXK_ESCAPE) {
            script->HideFindBar();
        } else if (key == WXK_F3) {
            script->Find(!event.ShiftDown());
        } else {
            event.Skip();
        }
    });
    dialog->Bind(wxEVT_SIZE, [owned, toolbar, dialog](wxSizeEvent& event) {
        toolbar->SetSize(0, 0, dialog->GetClientSize().x, dialog->FromDIP(kToolbarHeightDip));
        if (*owned)
            (*owned)->Layout();
        event.Skip();
    });
    dialog->Bind(wxEVT_CLOSE_WINDOW, [owned, dialog](wxCloseEvent&) {
        ArchivedOutput() << "Script is being closed" << std::endl;
        // The frame is saved while the dialog still has it. The object is deleted at once but the
        // dialog goes later; its remaining handlers, the destroy handler included, then find null.
        SaveDefaultWindowFrame(dialog, "Text Script");
        delete *owned;
        *owned = nullptr;
        dialog->Destroy();
    });
    script->Layout();
    // Restored after the size handler is bound, so a change of size lays the content out again.
    LoadDefaultWindowFrame(dialog, "Text Script");
    dialog->Show();
}

} // namespace PN
