// The application's activation reaches ApplicationActiveSignal: another X
// client takes the focus (inactive) and gives it back (active).

#include "Corvel/support/CorvelHarness.h"
#include "Utils/ApplicationActive.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace {

using PN::CorvelTest::PumpUntil;

// Searches again and again while the event loop is pumped, because our own window cannot appear
// unless its events are handled. The title is used as a regular expression, anchored at both ends.
// Several matches give the first id, and none within ten seconds gives an empty string.
std::string VisibleWindow(const std::string& title)
{
    std::string found;
    PumpUntil(
        [&] {
            found = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out;
            return !found.empty();
        },
        std::chrono::seconds(10));
    return found.substr(0, found.find('\n'));
}

TEST(ApplicationActive, FollowsTheFocusOfAnotherClient)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    std::vector<bool> seen;
    auto connection = PN::ApplicationActiveSignal().connect([&](bool active) { seen.push_back(active); });

    auto* frame = new wxFrame(nullptr, wxID_ANY, "PN activation test", wxPoint(40, 40), wxSize(300, 120));
    frame->Show();
    const std::string ours = VisibleWindow("PN activation test");
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", ours}).exitCode, 0);
    // The application counts as active from its start: taking the focus first
    // may report nothing.
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
    // Drops whatever the first focus change reported, so that the list holds only the changes made
    // below.
    seen.clear();

    // Another client: its own connection, window and focus request.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 500, 500, 100, 100, 0, 0, 0);
    // Asked for before mapping; otherwise the MapNotify awaited below might never be sent to this
    // client.
    XSelectInput(other, window, StructureNotifyMask);
    XMapWindow(other, window);
    // The X server refuses the focus to a window that is not viewable, so wait until it is mapped.
    for (XEvent event; XNextEvent(other, &event), event.type != MapNotify;) {
    }
    XSetInputFocus(other, window, RevertToParent, CurrentTime);
    // Sends the buffered request and waits until the server has handled it.
    XSync(other, False);
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }, std::chrono::seconds(10))) << "no deactivation";

    ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", ours}).exitCode, 0);
    EXPECT_TRUE(PumpUntil([&] { return seen.size() >= 2; }, std::chrono::seconds(10))) << "no activation";
    // The exact list also rules out repeated reports of the same state.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));

    XDestroyWindow(other, window);
    XCloseDisplay(other);
    frame->Destroy();
}

} // namespace
