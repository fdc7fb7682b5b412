/*
 * Keeps a record of each added page beside the toolkit's own page list, so hiding a tab only
 * detaches its page and showing it again can work out where it belongs.
 */
#include "Corvel/Windows/MyNotebook.h"

namespace PN {

MyNotebook::MyNotebook(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxNotebook(parent, wxID_ANY, position, size, 0)
{
}

MyNotebook::~MyNotebook()
{
    for (const TabRecord& tab : tabs_)
        if (!tab.shown)
            delete tab.page;
}

void MyNotebook::AddTab(wxWindow* page, const wxString& title)
{
    InsertPage(GetPageCount(), page, title, false);
    tabs_.push_back({page, title, true});
}

void MyNotebook::ShowTab(int index, bool shown)
{
    if (index < 0 || static_cast<size_t>(index) >= tabs_.size() || tabs_[index].shown == shown)
        return;
    // The toolkit counts visible tabs only: with B hidden among A, B, C, index 2 is position 1.
    size_t position = 0;
    for (int i = 0; i < index; ++i)
        position += tabs_[i].shown ? 1 : 0;
    TabRecord& tab = tabs_[index];
    if (shown)
        InsertPage(position, tab.page, tab.title, false);
    else
        RemovePage(position);
    tab.shown = shown;
}

} // namespace PN
