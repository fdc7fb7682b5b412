#pragma once
// Answers the toolkit's GTK file panels in tests: the real chooser is shown,
// and once it is on screen (and the test's condition holds) the test's
// action looks at it, types into it, and gives the answer the panel then
// closes with, as a user's OK or Cancel would.

#include <deque>
#include <functional>
#include <string>
#include <vector>

class wxFileDialog;

namespace PNTest {

struct PanelAction {
    // Checked every few milliseconds once the panel is mapped and knows its
    // folder; empty: ready then.
    std::function<bool(wxFileDialog&)> ready;
    // Runs once; returns wxID_OK or wxID_CANCEL.
    std::function<int(wxFileDialog&)> act;
};

class PanelDriver {
public:
    PanelDriver();
    ~PanelDriver();
    PanelDriver(const PanelDriver&) = delete;
    PanelDriver& operator=(const PanelDriver&) = delete;

    // The next panels' actions, in order; a panel with none is cancelled unseen.
    void Next(PanelAction action);
    int PanelsShown() const;
};

// Chooser helpers for actions.
std::string CurrentFolder(wxFileDialog& dialog);
std::string CurrentName(wxFileDialog& dialog);
void SetCurrentFolder(wxFileDialog& dialog, const std::string& folder);
void SetCurrentName(wxFileDialog& dialog, const std::string& name);
// Selects every file the chooser shows (one at a time replaces the last).
void SelectAll(wxFileDialog& dialog);
size_t SelectedCount(wxFileDialog& dialog);

} // namespace PNTest
