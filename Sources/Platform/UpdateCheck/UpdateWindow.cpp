/*
 * Shows the stages of an update in a single frame that is reshaped rather than replaced. Each Show
 * method picks the texts and two switches and hands them to Impl::Present, which builds the frame
 * if there is none, sets what is visible and raises it. The methods that present an item store it
 * in `offered` first, because the buttons read it when they are pressed. If the user has closed
 * the frame, the next Show method makes a new one.
 */
#include "Platform/UpdateCheck/UpdateWindow.h"

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Platform/UpdateCheck/UpdateFeed.h"

#include <wx/button.h>
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <memory>

namespace PN::UpdateCheck {

namespace {
// The texts are UTF-8, as the "…" in the messages needs; a plain conversion from std::string would
// go by the current locale. Bytes that are not valid UTF-8 give an empty wxString.
wxString Text(const std::string& text) { return wxString::FromUTF8(text); }
} // namespace

// The widget pointers are borrowed: wx deletes the widgets along with the frame. They may be used
// only while `frame` is set, which is why Present calls Build before it touches them.
struct UpdateWindow::Impl {
    WindowActions actions;
    // The user may close the frame at any time; the weak reference notices.
    wxWeakRef<wxFrame> frame;
    wxStaticText* message = nullptr;
    wxTextCtrl* notes = nullptr;
    wxButton* install = nullptr;
    wxButton* skip = nullptr;
    wxButton* later = nullptr;
    wxButton* close = nullptr;
    // Starts as an empty item and is never null, so the button handlers can dereference it without
    // a test.
    std::shared_ptr<UpdateItem> offered = std::make_shared<UpdateItem>();
    // True while an installation is shown; the Escape handler reads it.
    bool busy = false;
    bool placed = false;

    // Does nothing while a frame exists. After a close it makes a new frame with new widgets, and
    // all the pointers above are set again.
    void Build()
    {
        if (frame)
            return;
        auto* f = new wxFrame(nullptr, wxID_ANY, "Software Update", wxDefaultPosition, wxSize(480, 320),
                              wxDEFAULT_FRAME_STYLE, kWindowName);
        auto* panel = new wxPanel(f);
        message = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "message");
        notes = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 140),
                               wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "notes");
        skip = new wxButton(panel, wxID_ANY, "Skip This Version", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "skip");
        later = new wxButton(panel, wxID_ANY, "Remind Me Later", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "later");
        install = new wxButton(panel, wxID_ANY, "Install Update", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "install");
        close = new wxButton(panel, wxID_ANY, "Close", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                             "close");
        // Holds all four buttons at once; the sizer passes over hidden ones, so one row serves
        // each state. The spacer keeps Skip at the left and pushes the others to the right.
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(skip, 0, wxRIGHT, 8);
        buttons->AddStretchSpacer();
        buttons->Add(later, 0, wxRIGHT, 8);
        buttons->Add(install, 0, wxRIGHT, 8);
        buttons->Add(close, 0);
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(message, 0, wxEXPAND | wxALL, 12);
        column->Add(notes, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
        column->Add(buttons, 0, wxEXPAND | wxALL, 12);
        panel->SetSizer(column);
        // The item is copied at the press: a later offer replaces `offered`.
        install->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // Calling an empty std::function would throw, so an action that was not given is
            // passed over.
            if (actions.install)
                actions.install(UpdateItem(*offered));
        });
        skip->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // Copied before the action runs, as the action may lead to another Show call that
            // overwrites `offered`.
            const std::string version = offered->version;
            if (actions.skip)
                actions.skip(version);
            Close();
        });
        later->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
        close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
        // Escape does what Close or Remind Me Later does; an install under way
        // keeps its window, as it offers no way to close it either.
        f->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            // The hook sees keys before the focused control does, so Escape works from within the
            // notes too. Other keys must be skipped on, or the controls would get no keyboard
            // input at all.
            if (event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers()) {
                event.Skip();
                return;
            }
            if (!busy)
                Close();
        });
        frame = f;
        // A new frame has to be centred again, even if an earlier one had been moved.
        placed = false;
    }

    // The two switches choose the buttons. Without an offer only Close shows; with an offer Skip,
    // Later and Install show; with an offer that is busy only a greyed Install is left.
    void Present(const std::string& text, const std::string& notesText, bool offer, bool busy)
    {
        Build();
        message->SetLabel(Text(text));
        // SetLabel replaces the text along with its old line breaks, so wrapping has to follow it
        // each time. The width fits the starting frame: 480 less two margins of 12 leaves 456.
        message->Wrap(440);
        notes->SetValue(Text(notesText));
        notes->Show(!notesText.empty());
        skip->Show(offer && !busy);
        later->Show(offer && !busy);
        install->Show(offer);
        install->Enable(!busy);
        close->Show(!offer);
        // The panel is the frame's only child. Showing and hiding does not rearrange a sizer by
        // itself, so the layout is redone after the changes above.
        frame->GetChildren().front()->Layout();
        // The parameter hides the member of the same name, hence `this->`.
        this->busy = busy;
        // A frame of no parent goes where the window manager (or the X
        // server's origin) puts it, which may be a screen's corner with part
        // of it off the screen: it comes up centred instead, once, so that a
        // window the user moved stays where it is when its message changes.
        if (!placed) {
            frame->CentreOnScreen();
            placed = true;
        }
        frame->Show();
        frame->Raise();
    }

    void Close()
    {
        // Destroy, not delete: wx puts off deleting a frame until pending events are handled, and
        // Close is called from handlers of this frame's own buttons.
        if (frame)
            frame->Destroy();
        // The weak reference would clear itself only at the real deletion. Until then Build would
        // take the dying frame for a live one, so it is cleared at once.
        frame = nullptr;
    }
};

UpdateWindow::UpdateWindow(WindowActions actions) : impl_(new Impl)
{
    impl_->actions = std::move(actions);
}

UpdateWindow::~UpdateWindow()
{
    // The frame has no parent that would take it down, so it has to be closed here.
    impl_->Close();
    delete impl_;
}

void UpdateWindow::ShowChecking(const std::string& application)
{
    impl_->Present("Checking for a newer version of " + application + "…", "", false, false);
}

void UpdateWindow::ShowUpToDate(const std::string& application, const std::string& version)
{
    impl_->Present(application + " " + version + " is the newest version available.", "", false, false);
}

void UpdateWindow::ShowOffer(const std::string& application, const std::string& current, const UpdateItem& item)
{
    *impl_->offered = item;
    // With current 1.2 and an item 1.3 for "App" this reads "A new version of App is available:
    // App 1.3 (you have 1.2)."
    impl_->Present("A new version of " + application + " is available: " + application + " " + item.version +
                       " (you have " + current + ").",
                   item.notes, true, false);
}

void UpdateWindow::ShowInstalling(const std::string& application, const UpdateItem& item)
{
    *impl_->offered = item;
    impl_->Present("Downloading and checking " + application + " " + item.version + "…", item.notes, true, true);
}

void UpdateWindow::ShowMustSaveFirst(const std::string& application, const UpdateItem& item)
{
    *impl_->offered = item;
    // Not busy, so Install is enabled again after ShowInstalling greyed it, and a press hands over
    // the same item once more.
    impl_->Present(application + " can't be updated while documents have unsaved changes. Save or close them, "
                                 "then choose Install Update again.",
                   item.notes, true, false);
}

void UpdateWindow::ShowFailure(const std::string& message)
{
    // Shown without an offer, so the user can only close the window; the message is displayed word
    // for word.
    impl_->Present(message, "", false, false);
}

void UpdateWindow::Close()
{
    impl_->Close();
}

} // namespace PN::UpdateCheck
