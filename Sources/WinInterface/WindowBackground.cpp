#include "WinInterface/WindowBackground.h"

#include <wx/colour.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <utility>

namespace PN {

void OnFollowedSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip(); // the toolkit and other handlers still see the change
    wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (window && window->GetParent())
        window->SetBackgroundColour(window->GetParent()->GetBackgroundColour());
}

namespace {

// Takes the parent's colour now and again whenever the system's colours change.
void Follow(wxWindow* window, void (*set)(wxWindow*, const wxColour&))
{
    if (!window || !window->GetParent())
        return;
    set(window, window->GetParent()->GetBackgroundColour());
    window->Unbind(wxEVT_SYS_COLOUR_CHANGED, &OnFollowedSysColourChanged);
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, &OnFollowedSysColourChanged);
}

} // namespace

void FollowParentBackground(wxWindow* window)
{
    Follow(window, [](wxWindow* w, const wxColour& colour) { w->SetBackgroundColour(colour); });
}

void FollowParentBackgroundInNextStyle(wxWindow* window)
{
    // The toolkit's own setter parses a style sheet at once; the base one only
    // records the colour, which the next style the toolkit applies includes.
    Follow(window, [](wxWindow* w, const wxColour& colour) { w->wxWindowBase::SetBackgroundColour(colour); });
}

namespace {

struct MapFill {
    wxWindow* window;
    std::function<wxColour()> colour;
};

void SetNativeBackground(GdkWindow* surface, const wxColour& colour)
{
    // Client-side windows are drawn by the toolkit into their native parent:
    // only a native one has an X background of its own.
    if (!surface || !gdk_window_has_native(surface) || !colour.IsOk())
        return;
    const GdkRGBA rgba{colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, 1.0};
    // Deprecated for drawing, which the toolkit does itself, but still the
    // one way to give the X server a background it paints without us.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(surface, &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void ApplyMapFill(const MapFill& fill)
{
    SetNativeBackground(gtk_widget_get_window(fill.window->m_widget), fill.colour());
}

void OnRealized(GtkWidget*, gpointer data)
{
    ApplyMapFill(*static_cast<MapFill*>(data));
}

} // namespace

void FillWhenMapped(wxWindow* window, std::function<wxColour()> colour)
{
    if (!window || !window->IsTopLevel() || !window->m_widget || !colour)
        return;
    auto* fill = new MapFill{window, std::move(colour)};
    // Its X window is made as it is realized, just before it is mapped.
    g_signal_connect_data(window->m_widget, "realize", G_CALLBACK(&OnRealized), fill,
                          [](gpointer data, GClosure*) { delete static_cast<MapFill*>(data); }, G_CONNECT_AFTER);
    if (gtk_widget_get_realized(window->m_widget))
        ApplyMapFill(*fill);
}

} // namespace PN
