/*
 * Reaches behind wxFileDialog in two ways: a walk over the child windows finds a wx button or
 * choice, and the other functions work on the dialog's native GTK handle. Those that use the
 * chooser's own interface first check that the handle really is a GtkFileChooser, and otherwise
 * fall back or do nothing. A filter watch lasts from connecting until its id is handed back for
 * disconnecting or the widget goes, and its heap-allocated callback lives just as long.
 */
#include "WinInterface/FileChooserControls.h"

#include <gtk/gtk.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>

namespace PN {

namespace {

// Searches depth first and tests a child before that child's own children, so the first match in
// that order wins. The predicate is called only with a non-null pointer of the wanted type.
template <typename T, typename Match>
T* FindDescendant(wxWindow* window, const Match& match)
{
    if (!window)
        return nullptr;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* found = dynamic_cast<T*>(child); found && match(found))
            return found;
        if (T* found = FindDescendant<T>(child, match))
            return found;
    }
    return nullptr;
}

void FilterChanged(GObject*, GParamSpec*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
}

void DeleteCallback(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

} // namespace

wxButton* FindChooserButton(wxWindow* dialog, const wxString& label)
{
    return FindDescendant<wxButton>(dialog, [&](wxButton* button) { return button->GetLabel() == label; });
}

wxChoice* FindChooserChoice(wxWindow* dialog)
{
    return FindDescendant<wxChoice>(dialog, [](wxChoice*) { return true; });
}

std::string ChooserSelectedFile(wxFileDialog* dialog)
{
    GtkWidget* widget = dialog ? dialog->GetHandle() : nullptr;
    if (!widget || !GTK_IS_FILE_CHOOSER(widget))
        return dialog ? std::string(dialog->GetCurrentlySelectedFilename().utf8_str()) : std::string();
    // GTK returns a newly allocated string, or null when nothing is selected. It is copied before
    // being released, and g_free accepts null.
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget));
    std::string path = file ? file : "";
    g_free(file);
    return path;
}

std::string ChooserCurrentName(wxFileDialog* dialog)
{
    GtkWidget* widget = dialog ? dialog->GetHandle() : nullptr;
    // The action is queried last because the call needs a valid chooser. An open chooser has no
    // name field to read.
    if (!widget || !GTK_IS_FILE_CHOOSER(widget) ||
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(widget)) != GTK_FILE_CHOOSER_ACTION_SAVE)
        return {};
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(widget));
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

void SetChooserCurrentName(wxFileDialog* dialog, const std::string& name)
{
    GtkWidget* widget = dialog ? dialog->GetHandle() : nullptr;
    if (widget && GTK_IS_FILE_CHOOSER(widget) &&
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(widget)) == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(widget), name.c_str());
}

unsigned long OnChooserFilterChanged(wxFileDialog* dialog, std::function<void()> changed)
{
    GtkWidget* widget = dialog ? dialog->GetHandle() : nullptr;
    if (!widget || !GTK_IS_FILE_CHOOSER(widget))
        return 0;
    // The closure owns the callback and frees it when disconnected.
    return g_signal_connect_data(widget, "notify::filter", G_CALLBACK(FilterChanged),
                                 new std::function<void()>(std::move(changed)), DeleteCallback, GConnectFlags(0));
}

void DisconnectChooserSignal(wxFileDialog* dialog, unsigned long connection)
{
    GtkWidget* widget = dialog ? dialog->GetHandle() : nullptr;
    // An id of 0 means that no handler was connected, and GLib would complain about disconnecting
    // it.
    if (widget && connection != 0)
        g_signal_handler_disconnect(widget, connection);
}

} // namespace PN
