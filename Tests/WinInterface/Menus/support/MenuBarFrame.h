#pragma once
// A frame with a menu bar built the way a document window builds it, shown
// with the keyboard focus on one of its windows.

#include "Corvel/Menus/WinMenu.h"
#include "Corvel/support/CorvelHarness.h"
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/menu.h>

#include <chrono>

namespace PNTest {

// The root's menus become the bar's menus, taken out of their items.
inline wxMenuBar* MenuBarFromRoot(PN::WinMenuItem* root)
{
    auto* bar = new wxMenuBar;
    for (wxMenuItem* item : root->GetSubMenu()->GetMenuItems()) {
        wxMenu* menu = static_cast<PN::WinMenuItem*>(item)->TakeSubMenu();
        bar->Append(menu, item->GetItemLabel());
    }
    return bar;
}

inline void ShowWithFocusOn(wxFrame* frame, wxWindow* focus)
{
    frame->Show();
    PN::CorvelTest::PumpUntil([&] { return frame->IsShownOnScreen(); });
    frame->Raise();
    focus->SetFocus();
    EXPECT_TRUE(PN::CorvelTest::PumpUntil([&] { return wxWindow::FindFocus() == focus; }))
        << "the window never took the focus";
    EXPECT_TRUE(PN::CorvelTest::PumpUntilDrawn(frame)) << "the window was never drawn";
}

} // namespace PNTest
