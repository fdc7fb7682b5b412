// The tab container: tabs hidden and shown again come back at their place
// among the visible ones, and hidden pages die with the notebook.

#include "Corvel/Windows/MyNotebook.h"
#include "Corvel/support/CorvelHarness.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

namespace {

// Reads the labels from left to right through the wxNotebook interface, so a hidden tab shows up
// here as a missing title and a lower page count.
std::vector<std::string> VisibleTitles(const wxNotebook* notebook)
{
    std::vector<std::string> titles;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        titles.push_back(std::string(notebook->GetPageText(i).utf8_str()));
    return titles;
}

TEST(TabContainer, HiddenTabsComeBackInTheirPlace)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "PN tabs");
    auto* notebook = new PN::MyNotebook(frame, wxDefaultPosition, wxSize(300, 200));
    for (const char* title : {"A", "B", "C"})
        notebook->AddTab(new wxPanel(notebook), title);
    // The steps run on one notebook, each from the state the step before left. The index counts
    // tabs in the order they were added, hidden ones included: with A and B hidden, index 1 still
    // means B, although C is then the sole visible page.
    struct Step {
        int index;
        bool shown;
        std::vector<std::string> visible;
    } steps[] = {
        {1, false, {"A", "C"}},
        {1, false, {"A", "C"}},      // already hidden
        {3, false, {"A", "C"}},      // no such tab
        {-1, true, {"A", "C"}},      // no such tab
        {0, false, {"C"}},
        {1, true, {"B", "C"}},       // before C, A still hidden
        {0, true, {"A", "B", "C"}},
        {2, false, {"A", "B"}},
        {2, true, {"A", "B", "C"}},
    };
    for (const Step& s : steps) {
        notebook->ShowTab(s.index, s.shown);
        EXPECT_EQ(VisibleTitles(notebook), s.visible) << s.index << (s.shown ? " shown" : " hidden");
    }
    frame->Destroy();
}

TEST(TabContainer, HiddenPagesAreDeletedWithTheNotebook)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "PN tabs");
    auto* notebook = new PN::MyNotebook(frame, wxDefaultPosition, wxSize(300, 200));
    // A weak reference turns null when its window is destroyed, so it can still be tested after
    // the delete below, where a plain pointer would dangle.
    std::vector<wxWeakRef<wxWindow>> pages;
    for (const char* title : {"A", "B", "C"}) {
        auto* page = new wxPanel(notebook);
        pages.emplace_back(page);
        notebook->AddTab(page, title);
    }
    notebook->ShowTab(1, false);
    EXPECT_TRUE(pages[1]) << "a hidden page stays alive";
    // Deleted directly because Destroy() on a frame is put off until the event loop is idle, and
    // the pages are checked right here. The notebook's destructor also takes it off the frame's
    // list of children, so the frame does not delete it again.
    delete notebook;
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_FALSE(pages[i]) << "page " << i;
    frame->Destroy();
}

} // namespace
