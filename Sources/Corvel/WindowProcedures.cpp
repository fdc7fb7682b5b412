// The scripts' procedures on top-level windows. A handle whose window is gone
// does nothing and reads as false, zero or empty.

#include "Corvel/ControlText.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/ViewTree.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Utils/StdoutArchive.h"

#include <wx/toplevel.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace PN {
namespace {

window new_window_default() { return window(); }
// Wraps an existing window; it shares the script name new-window with the constructor above, which
// makes a handle to no window.
window new_window_of(wxWindow* frame) { return window(frame); }

wxWindow* window_wx(Self<window> self)
{
    return self->wx();
}

bool window_is_null_window(Self<window> self)
{
    return self->wx() == nullptr;
}

view window_content_view(Self<window> self)
{
    // The content view is the window itself seen as a view, so subviews added to it become direct
    // children of the window, and its parent is whatever the window's own parent is.
    return view(self->wx());
}

void window_set_content(Self<window> self, const view& content)
{
    wxWindow* w = self->wx();
    wxWindow* c = content.wx();
    // A window cannot be its own content, and neither can another top-level window; such calls are
    // ignored, as are those with a missing handle on either side.
    if (w && c && c != w && !c->IsTopLevel())
        SetWindowContent(w, c);
}

// These three accept the arguments of procedures that have no effect here, so scripts that call
// them keep running. The table below binds them to resizability, the edited mark and the end of
// editing.
void window_does_nothing_2(Self<window>, bool, bool) {}
void window_does_nothing_1(Self<window>, bool) {}
void window_does_nothing(Self<window>) {}

rect window_frame(Self<window> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return rect();
    // Unlike a view's frame, y is not flipped: it stays the toolkit's position, measured from the
    // top.
    const wxPoint position = w->ToDIP(w->GetPosition());
    const wxSize extent = w->ToDIP(w->GetSize());
    return rect(position.x, position.y, extent.x, extent.y);
}

void window_set_frame(Self<window> self, const rect& frame)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    const wxPoint position = w->FromDIP(wxPoint(frame.origin.x, frame.origin.y));
    const wxSize extent = w->FromDIP(wxSize(frame.size.width, frame.size.height));
    // The AUTO flags make a width or height of -1 ask for the default size.
    w->SetSize(position.x, position.y, extent.x, extent.y, wxSIZE_AUTO_WIDTH | wxSIZE_AUTO_HEIGHT);
}

size window_content_size(Self<window> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return size();
    // The client area leaves out the title bar and borders, so this is smaller than the size in
    // window_frame when the window has them.
    const wxSize client = w->ToDIP(w->GetClientSize());
    return size(client.x, client.y);
}

void window_set_content_size(Self<window> self, const size& extent)
{
    // The client size itself: before a window is first shown GTK knows its
    // frame only by a guess, and a window size made from that guess would
    // be kept once the real frame is known, cutting the content short.
    if (wxWindow* w = self->wx())
        w->SetClientSize(w->FromDIP(wxSize(extent.width, extent.height)));
}

// Brings the client size within the new limit, resizing the window only when
// a dimension had to change.
void FitClientWithin(wxWindow* w, const wxSize& limit, bool raise)
{
    wxSize client = w->GetClientSize();
    const wxSize before = client;
    // Raising a client of 300 by 500 to a minimum of 400 by 200 gives 400 by 500: each dimension
    // is treated separately, and one already within the limit is kept.
    if (raise) {
        client.x = std::max(client.x, limit.x);
        client.y = std::max(client.y, limit.y);
    } else {
        client.x = std::min(client.x, limit.x);
        client.y = std::min(client.y, limit.y);
    }
    // The limits are for the client area while SetSize takes the whole window, so the decorations
    // are added back first.
    if (client != before)
        w->SetSize(w->ClientToWindowSize(client));
}

void window_set_min_size(Self<window> self, const size& extent)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    const wxSize minimum = w->FromDIP(wxSize(extent.width, extent.height));
    w->SetMinClientSize(minimum);
    // The limit set above governs later resizing; this call brings a window that is already too
    // small up to it.
    FitClientWithin(w, minimum, true);
}

void window_set_max_size(Self<window> self, const size& extent)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    // 0 leaves a direction unlimited.
    constexpr int kUnlimited = 1000000;
    const wxSize maximum = w->FromDIP(
        wxSize(extent.width == 0 ? kUnlimited : extent.width, extent.height == 0 ? kUnlimited : extent.height));
    w->SetMaxClientSize(maximum);
    FitClientWithin(w, maximum, false);
}

bool window_is_maximized(Self<window> self)
{
    // The cast gives null for a missing window and for one that is not top-level, and both read as
    // not maximized.
    auto* top = dynamic_cast<wxTopLevelWindow*>(self->wx());
    return top && top->IsMaximized();
}

bool window_same_window(Self<window> self, const window& other)
{
    return self->wx() == other.wx();
}

void window_make_key_and_order_front(Self<window> self)
{
    wxWindow* w = self->wx();
    if (!w)
        return;
    // Centring comes first as the fallback: a frame restored under the key below then replaces it.
    // Showing comes last, so the window appears in its final place.
    w->Centre(wxBOTH);
    // Under its title, the frame is restored now and saved when it closes.
    if (auto* frame = dynamic_cast<CorvelFrame*>(w))
        frame->SetFrameKey(ControlTextUTF8(frame->GetTitle()));
    w->Show();
}

void window_close_win(Self<window> self)
{
    // Without force, the window's close handler may veto the request and keep it open.
    if (wxWindow* w = self->wx())
        w->Close(false);
}

bool window_is_visible(Self<window> self)
{
    wxWindow* w = self->wx();
    // This is the window's own shown state, so a window covered by others still counts as visible.
    return w && w->IsShown();
}

void window_show_win_flag(Self<window> self, bool show)
{
    if (wxWindow* w = self->wx())
        w->Show(show);
}

void window_show_win(Self<window> self)
{
    window_show_win_flag(self, true);
}

void window_update_layout(Self<window>)
{
    // The handle is not used: the pass takes no window. The structure flag is cleared only
    // afterwards, so it is still set while the pass runs.
    LayoutPass();
    ClearStructureChanged();
}

void window_dump_content(Self<window> self)
{
    // The dump goes to the archived output stream, starting with the window itself.
    if (wxWindow* w = self->wx())
        DumpViewTree(w, ArchivedOutput());
}

// 0 to 32767, as the debugging aid always had; glibc's rand() goes further.
int Random15()
{
    static uint32_t state = 1;
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. From the
    // starting state 1 the first step gives 2745024, whose upper half is 41. The state is never
    // reseeded, so each run of the program repeats the same sequence.
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
}

void RandomizeBackgrounds(wxWindow* w)
{
    // Drawn in separate initialisers because these run in order; as arguments of one call, their
    // order would be unspecified. The first window coloured gets red 41 and green 35.
    const int red = Random15() % 256, green = Random15() % 256, blue = Random15() % 256;
    w->SetBackgroundColour(wxColour(red, green, blue));
    w->Refresh();
    // Top-level children, such as dialogs owned by the window, keep their colours.
    for (wxWindow* child : w->GetChildren())
        if (!child->IsTopLevel())
            RandomizeBackgrounds(child);
}

void window_randomize_backgrounds_recursive(Self<window> self)
{
    if (wxWindow* w = self->wx())
        RandomizeBackgrounds(w);
}

} // namespace

void RegisterWindowSchemeProcedures()
{
    // Several script names may share one function: both ways of bringing a window to the front
    // lead to the same code.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("new-window", "new_window", new_window_default, new_window_of),
        PN_SCHEME_PROCEDURE("window-wx", window_wx),
        PN_SCHEME_PROCEDURE("window-is-null-window", window_is_null_window),
        PN_SCHEME_PROCEDURE("window-content-view", window_content_view),
        PN_SCHEME_PROCEDURE("window-set-content", window_set_content),
        PN_SCHEME_PROCEDURE("window-set-resizable", window_does_nothing_2),
        PN_SCHEME_PROCEDURE("window-frame", window_frame),
        PN_SCHEME_PROCEDURE("window-set-frame", window_set_frame),
        PN_SCHEME_PROCEDURE("window-set-content-size", window_set_content_size),
        PN_SCHEME_PROCEDURE("window-content-size", window_content_size),
        PN_SCHEME_PROCEDURE("window-set-min-size", window_set_min_size),
        PN_SCHEME_PROCEDURE("window-set-max-size", window_set_max_size),
        PN_SCHEME_PROCEDURE("window-is-maximized", window_is_maximized),
        PN_SCHEME_PROCEDURE("window-same-window", window_same_window),
        PN_SCHEME_PROCEDURE("window-make-key-and-order-front", window_make_key_and_order_front),
        PN_SCHEME_PROCEDURE("window-order-front", window_make_key_and_order_front),
        PN_SCHEME_PROCEDURE("window-close-win", window_close_win),
        PN_SCHEME_PROCEDURE("window-is-visible", window_is_visible),
        PN_SCHEME_DISPATCHER("window-show-win", "window_show_win", window_show_win, window_show_win_flag),
        PN_SCHEME_PROCEDURE("window-end-editing", window_does_nothing),
        PN_SCHEME_PROCEDURE("window-set-document-edited", window_does_nothing_1),
        PN_SCHEME_PROCEDURE("window-update-layout", window_update_layout),
        PN_SCHEME_PROCEDURE("window-dump-content", window_dump_content),
        PN_SCHEME_PROCEDURE("window-randomize-backgrounds-recursive", window_randomize_backgrounds_recursive),
        PN_SCHEME_CLASS_PROCEDURES("window", window),
    };
    static std::once_flag once;
    // Later calls return without adding the procedures again.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
