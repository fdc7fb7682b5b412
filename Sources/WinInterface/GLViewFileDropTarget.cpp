/*
 * Turns drag events over a wave view into a highlight, a moving cursor and opened files. Entering
 * and moving both lead to UpdateHighlight, while a drop converts the paths to UTF-8, reads the
 * modifier keys once and leaves the sorting to HandleDrop. Script texts, Ctrl drops and other
 * documents are dealt with file by file during the drop; audio files are collected and opened by
 * one delayed call.
 */
#include "WinInterface/GLViewFileDropTarget.h"

#include "Engine/WaveViewEngine.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Preferences.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/MultiFileLoading.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinWaveViewInterface.h"

#include <wx/utils.h>

namespace PN {

namespace {

DropModifierKeys gKeys;

// An installed function takes precedence; otherwise the keyboard is read at the moment of the
// call, so pressing Ctrl in mid-drag takes effect on the next move.
bool ControlDown() { return gKeys.control ? gKeys.control() : wxGetKeyState(WXK_CONTROL); }
bool AltDown() { return gKeys.alt ? gKeys.alt() : wxGetKeyState(WXK_ALT); }

} // namespace

void SetDropModifierKeys(DropModifierKeys keys) { gKeys = std::move(keys); }

GLViewFileDropTarget::GLViewFileDropTarget(wxWindow* window, WaveViewEngine* engine)
    : window_(window), engine_(engine)
{
    SetDefaultAction(wxDragCopy);
}

void GLViewFileDropTarget::UpdateHighlight()
{
    // With Ctrl the file goes in at the cursor, so the cursor follows the mouse.
    if (ControlDown()) {
        engine_->SetDropHighlight(false);
        engine_->MoveCursorToMouse();
    } else {
        engine_->SetDropHighlight(true);
    }
}

wxDragResult GLViewFileDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult suggested)
{
    // Entering is otherwise treated as a move, so the highlight or cursor is right from the first
    // event.
    if (fileDragInProgress)
        return wxDragNone;
    return OnDragOver(x, y, suggested);
}

wxDragResult GLViewFileDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult suggested)
{
    if (fileDragInProgress)
        return wxDragNone;
    UpdateHighlight();
    return suggested;
}

void GLViewFileDropTarget::OnLeave() { engine_->SetDropHighlight(false); }

bool GLViewFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths)
{
    // The drag's own refusal is only advisory on X: a wave view never takes
    // its own file back.
    if (fileDragInProgress)
        return false;
    std::vector<std::string> utf8;
    for (const wxString& path : paths)
        utf8.emplace_back(path.utf8_str());
    HandleDrop(utf8, ControlDown(), AltDown());
    return true;
}

void GLViewFileDropTarget::HandleDrop(const std::vector<std::string>& paths, bool control, bool alt)
{
    engine_->SetDropHighlight(false);
    const int id = engine_->DocumentId();
    std::vector<std::string> audio;
    for (const std::string& path : paths) {
        // The order of the tests decides. With Ctrl held, "notes.txt" still goes to the text
        // loader, while "a.wav" goes to "drop-file" and never reaches the audio list.
        if (IsTextScriptFile(path))
            CallGuile("load-text-script", id, path);
        else if (control)
            CallGuile("drop-file", id, path);
        else if (IsFileTypeAudio(path))
            audio.push_back(path);
        else
            OpenDocumentFile(path, OpenOrigin::Drop);
    }
    if (control || audio.empty())
        return;
    bool ask = false;
    // A single file never raises the question. For two or more, the preference makes it depend on
    // Alt; with the preference off it is always asked.
    if (audio.size() >= 2)
        ask = GetPref<bool>("ask-multi-file-behavior-when-alt-pressed") ? alt : true;
    // The question and the new windows wait until the drag and drop has ended.
    MainThreadCaller().Call([audio, ask] { OpenDroppedAudioFiles(audio, ask); });
}

} // namespace PN
