#pragma once
// The scripts' tab container. It remembers every tab in the order it was
// added, so that a hidden tab comes back at its own place among the visible
// ones. Main thread only.

#include <wx/notebook.h>

#include <vector>

namespace PN {

class MyNotebook : public wxNotebook {
public:
    MyNotebook(wxWindow* parent, const wxPoint& position, const wxSize& size);
    // Hidden pages are no longer the notebook's: deleted here.
    ~MyNotebook() override;

    // At the end, not selected, shown.
    void AddTab(wxWindow* page, const wxString& title);
    // index: in the order of adding. Nothing for an index outside the tabs or
    // a tab already in that state; a hidden page stays alive.
    void ShowTab(int index, bool shown);

    size_t TabCount() const { return tabs_.size(); }
    wxWindow* Tab(size_t index) const { return tabs_[index].page; }
    bool IsTabShown(size_t index) const { return tabs_[index].shown; }

private:
    struct TabRecord {
        wxWindow* page;
        wxString title;
        bool shown;
    };
    std::vector<TabRecord> tabs_;
};

} // namespace PN
