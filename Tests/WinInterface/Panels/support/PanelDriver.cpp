#include "WinInterface/Panels/support/PanelDriver.h"

#include "Support/ToolkitPump.h"

#include <gtk/gtk.h>

#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include <chrono>
#include <memory>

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
        ++shown;
        if (actions.empty())
            return wxID_CANCEL;
        // The timer drives the panel from inside its own modal loop.
        auto action = std::make_shared<PanelAction>(std::move(actions.front()));
        actions.pop_front();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        timer = std::make_unique<FunctionTimer>([this, panel, action, deadline] {
            GtkWidget* widget = panel->GetHandle();
            const bool mapped = widget && gtk_widget_get_mapped(widget);
            const bool late = std::chrono::steady_clock::now() >= deadline;
            // The chooser settles its folder after it is mapped.
            const bool settled = mapped && !CurrentFolder(*panel).empty();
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
