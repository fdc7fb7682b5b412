#include "WinInterface/Panels/support/PanelDriver.h"

#include "Support/ToolkitPump.h"

#include <gtk/gtk.h>

#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include <chrono>
#include <memory>
#include <string>

namespace PNTest {

namespace {

class DriverHook : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override
    {
        auto* panel = dynamic_cast<wxFileDialog*>(dialog);
        // The GTK panel passes through the hook twice on its way to the screen.
        if (!panel || panel == driven)
            return wxID_NONE;
        driven = panel;
        askedFolder.clear();
        ++shown;
        if (actions.empty())
            return wxID_CANCEL;
        // The timer drives the panel from inside its own modal loop.
        auto action = std::make_shared<PanelAction>(std::move(actions.front()));
        actions.pop_front();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto mappedAt = std::make_shared<std::chrono::steady_clock::time_point>();
        timer = std::make_unique<FunctionTimer>([this, panel, action, deadline, mappedAt] {
            GtkWidget* widget = panel->GetHandle();
            const bool mapped = widget && gtk_widget_get_mapped(widget);
            const auto now = std::chrono::steady_clock::now();
            const bool late = now >= deadline;
            if (mapped && *mappedAt == std::chrono::steady_clock::time_point())
                *mappedAt = now;
            // The chooser settles its folder after it is mapped, and its path
            // bar then looks up its buttons' icons: a folder change before those
            // lookups end can trip an assertion inside GTK that ends the
            // program, so the panel is left alone for a moment first.
            const bool settled = mapped && now - *mappedAt >= std::chrono::milliseconds(500) &&
                                 !CurrentFolder(*panel).empty();
            if (!late && (!settled || (action->ready && !action->ready(*panel)))) {
                timer->StartOnce(20);
                return;
            }
            const int answer = late ? wxID_CANCEL : action->act(*panel);
            gtk_dialog_response(GTK_DIALOG(widget), answer == wxID_OK ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        });
        timer->StartOnce(20);
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        if (dialog == driven) {
            driven = nullptr;
            timer.reset();
        }
    }

    std::deque<PanelAction> actions;
    std::unique_ptr<FunctionTimer> timer;
    wxFileDialog* driven = nullptr;
    std::string askedFolder; // of the driven panel
    int shown = 0;
};

DriverHook* gHook = nullptr;

GtkFileChooser* Chooser(wxFileDialog& dialog) { return GTK_FILE_CHOOSER(dialog.GetHandle()); }

std::string Take(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

} // namespace

PanelDriver::PanelDriver()
{
    gHook = new DriverHook;
    gHook->Register();
}

PanelDriver::~PanelDriver()
{
    gHook->Unregister();
    delete gHook;
    gHook = nullptr;
}

void PanelDriver::Next(PanelAction action) { gHook->actions.push_back(std::move(action)); }

int PanelDriver::PanelsShown() const { return gHook->shown; }

std::string CurrentFolder(wxFileDialog& dialog) { return Take(gtk_file_chooser_get_current_folder(Chooser(dialog))); }

std::string CurrentName(wxFileDialog& dialog)
{
    return Take(gtk_file_chooser_get_current_name(Chooser(dialog)));
}

void SetCurrentFolder(wxFileDialog& dialog, const std::string& folder)
{
    // Asked once per panel: the actions poll until the folder is loaded, and
    // changing the folder again while the path bar still looks up the last
    // change's buttons trips an assertion inside GTK that ends the program.
    if (gHook && &dialog == gHook->driven) {
        if (gHook->askedFolder == folder)
            return;
        gHook->askedFolder = folder;
    }
    gtk_file_chooser_set_current_folder(Chooser(dialog), folder.c_str());
}

void SetCurrentName(wxFileDialog& dialog, const std::string& name)
{
    gtk_file_chooser_set_current_name(Chooser(dialog), name.c_str());
}

void SelectAll(wxFileDialog& dialog) { gtk_file_chooser_select_all(Chooser(dialog)); }

size_t SelectedCount(wxFileDialog& dialog)
{
    GSList* files = gtk_file_chooser_get_filenames(Chooser(dialog));
    const size_t count = g_slist_length(files);
    g_slist_free_full(files, g_free);
    return count;
}

} // namespace PNTest
