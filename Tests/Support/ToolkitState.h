#pragma once
// What a GTK file chooser shown by the test's own process is doing, read from
// its widgets, and a mark of the events its toolkit has handled: the tests
// that answer windows with keys and clicks through the X server wait on
// these, not on time; and the waits built on that mark, for a state that no
// condition of the test's own names (handled, settled, drawn). Header only,
// for the test programs that run the
// toolkit in-process (the program tests go through
// ProgramSession::TypeLocation instead).

#include "Support/ToolkitPump.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace PNTest {

// The mapped file chooser dialog titled `title`, or null.
inline GtkWidget* ShownChooser(const std::string& title)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        const char* named = gtk_window_get_title(GTK_WINDOW(widget));
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget) && named && title == named)
            found = widget;
    }
    g_list_free(windows);
    return found;
}

namespace ChooserDetail {
inline void FindFileList(GtkWidget* widget, gpointer found)
{
    auto** list = static_cast<GtkWidget**>(found);
    if (*list)
        return;
    if (GTK_IS_TREE_VIEW(widget)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (name && std::string(name) == "browse_files_tree_view") {
            *list = widget;
            return;
        }
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), FindFileList, found);
}
} // namespace ChooserDetail

// Whether the chooser has read the folder it shows: while it reads, its file
// list has no model and its window the busy pointer. Keys that come earlier
// (Ctrl+A over the list, a name the field completes) meet a half-made list.
inline bool ChooserListed(GtkWidget* dialog)
{
    GtkWidget* list = nullptr;
    ChooserDetail::FindFileList(dialog, &list);
    GdkWindow* window = gtk_widget_get_window(dialog);
    return list && gtk_tree_view_get_model(GTK_TREE_VIEW(list)) && window && !gdk_window_get_cursor(window);
}

// Whether keys sent now reach the chooser: it is mapped, done reading its
// folder and holds the input focus as the toolkit has heard of it.
inline bool ChooserTakesKeys(GtkWidget* dialog)
{
    return dialog && gtk_widget_get_mapped(dialog) && gtk_window_is_active(GTK_WINDOW(dialog)) &&
           ChooserListed(dialog);
}

// The text of the field that has the chooser's focus (its location or name
// field), or nullopt when the focus is elsewhere.
inline std::optional<std::string> FocusedFieldText(GtkWidget* dialog)
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus))
        return std::nullopt;
    return std::string(gtk_entry_get_text(GTK_ENTRY(focus)));
}

// Whether a field's completion list is up: a Return then takes its row, not
// the field's text.
inline bool CompletionListShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
            gtk_window_get_type_hint(GTK_WINDOW(w->data)) == GDK_WINDOW_TYPE_HINT_COMBO)
            shown = true;
    g_list_free(windows);
    return shown;
}

// Tells when the toolkit has handled every event the X server had for this
// process when Put() was called: the keys and clicks xdotool sent (it returns
// once the server has them), a window's mapping. A property changed on
// `window` (a toplevel of this process) comes back as an event queued behind
// those, and the toolkit handles events in order.
class EventMark {
public:
    explicit EventMark(GtkWidget* window) : window_(window)
    {
        g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
        gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
        handler_ = g_signal_connect(window_, "property-notify-event", G_CALLBACK(&EventMark::Notified), this);
    }
    ~EventMark()
    {
        if (!window_)
            return;
        g_signal_handler_disconnect(window_, handler_);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    EventMark(const EventMark&) = delete;
    EventMark& operator=(const EventMark&) = delete;

    // Call once the keys went out (the tool that sent them has returned).
    void Put()
    {
        GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (!window)
            return;
        const gulong mark = ++sent_;
        gdk_property_change(window, Atom(), gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(&mark), 1);
        gdk_display_flush(gdk_window_get_display(window));
    }
    // True once the toolkit has handled what came before the last Put().
    bool Reached() const { return sent_ > 0 && seen_ >= sent_; }

private:
    static GdkAtom Atom() { return gdk_atom_intern_static_string("PN_TEST_KEYS_HANDLED"); }
    static gboolean Notified(GtkWidget*, GdkEventProperty* event, gpointer self)
    {
        if (event->atom == Atom())
            ++static_cast<EventMark*>(self)->seen_;
        return FALSE;
    }

    GtkWidget* window_;
    gulong handler_ = 0;
    unsigned long sent_ = 0, seen_ = 0;
};

// Runs the loop until the toolkit has handled every event the X server had
// for this process when it was called (the input a test simulated, a
// window's mapping and moves), and then the calls those events queued for
// later. For a check that something did NOT happen, and for states the
// toolkit tells of only through events. False when that takes over `limit`.
inline bool PumpUntilHandled(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    // A window of its own, made but never shown: the tests' windows come and
    // go, and a mark needs one that the X server knows.
    static GtkWidget* const marked = [] {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_realize(window);
        return window;
    }();
    EventMark mark(marked);
    mark.Put();
    // Windows destroyed meanwhile are deleted at the toolkit's idle time.
    const bool handled = PumpUntil([&] { return mark.Reached() && wxPendingDelete.IsEmpty(); }, limit);
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    return handled;
}

// Runs the loop until the calls handed to the main thread so far have run and
// the toolkit has handled what the X server had for it: the state to check
// that something did NOT happen.
inline bool PumpUntilSettled(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return PumpUntilPostedCallsRan(limit) && PumpUntilHandled(limit);
}

// Runs the loop until the X server has mapped the top-level `window` and the
// toolkit has handled what came with that: its place, size and state as the
// server has them.
inline bool PumpUntilMapped(wxWindow* window, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    const bool mapped = PumpUntil(
        [widget] {
            GdkWindow* shown = gtk_widget_get_window(widget);
            return shown && !(gdk_window_get_state(shown) & GDK_WINDOW_STATE_WITHDRAWN);
        },
        limit);
    return mapped && PumpUntilHandled(limit);
}

// PumpUntilMapped, and then one frame of the toolkit's laid out and painted:
// sizes given before it are allocated and a screenshot shows the window's
// content.
inline bool PumpUntilDrawn(wxWindow* window, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    if (!PumpUntilMapped(window, limit))
        return false;
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
    if (!clock)
        return false;
    bool painted = false;
    const auto after = +[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; };
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after), &painted);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    const bool drawn = PumpUntil([&] { return painted; }, limit);
    g_signal_handler_disconnect(clock, handler);
    return drawn;
}

} // namespace PNTest
