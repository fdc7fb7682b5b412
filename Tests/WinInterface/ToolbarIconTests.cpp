// Toolbar icons: which stored bitmap serves which scale, the pressed and
// disabled looks, loading once, icon buttons and following the parent's
// background, also across a switch of the GTK theme to dark at run time.

#include "WinInterface/ToolbarBitmapBundle.h"
#include "WinInterface/ToolbarBitmapButton.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WindowBackground.h"
#include "WinInterface/support/BitmapCanvas.h"

#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/ToolkitState.h"
#include "Utils/PlatformUtils.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include <gtk/gtk.h>

#include <string>

namespace {

// The pixel as "r,g,b" text, so that it compares directly with the expected strings in the tables
// and a failure prints both colours.
std::string RGBOf(const wxImage& image, int x, int y)
{
    return std::to_string(image.GetRed(x, y)) + "," + std::to_string(image.GetGreen(x, y)) + "," +
           std::to_string(image.GetBlue(x, y));
}

// The cast is unchecked, so pass only bundles that hold a ToolbarBitmapBundleImpl. The bundle owns
// the object, and the reference is good only while the bundle keeps it.
PN::ToolbarBitmapBundleImpl& Impl(const wxBitmapBundle& bundle)
{
    return *static_cast<PN::ToolbarBitmapBundleImpl*>(bundle.GetImpl());
}

// Writes the icon files that the tests load by name. The set-up is static and inherited, so it
// also runs for the IconButtons suite, which uses the same files.
class ToolbarIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 1x red and 2x blue, so that a bitmap tells which file it came from.
        PNTest::WriteIcon("t-both.png", 20, 20, 255, 0, 0);
        PNTest::WriteIcon("t-both@2x.png", 40, 40, 0, 0, 255);
        // Twice as wide as high, so that swapped dimensions would show.
        PNTest::WriteIcon("t-only2x@2x.png", 40, 20, 0, 0, 255);
        PNTest::WriteIcon("t-orange.png", 4, 4, 200, 100, 0);
        PNTest::WriteIcon("t-black.png", 4, 4, 0, 0, 0);
        PNTest::WriteIcon("t-grey.png", 4, 4, 60, 60, 60);
    }
};

TEST_F(ToolbarIcons, StoredOrScaledBitmapForEachScale)
{
    // At scale 1.5 the wanted size is 20 × 1.5 = 30, which is made by shrinking the 40-pixel file
    // rather than enlarging the 20-pixel one, hence the blue. With only a 2x file, scale 1 halves
    // 40 × 20 to 20 × 10.
    struct Case {
        const char* icon;
        double scale;
        int width, height;
        const char* colour; // 255,0,0 from the 1x file, 0,0,255 from the 2x one
        bool scaled;
    };
    const Case cases[] = {
        {"t-only2x", 1.0, 20, 10, "0,0,255", true},
        {"t-only2x", 2.0, 40, 20, "0,0,255", false},
        {"t-both", 1.0, 20, 20, "255,0,0", false},
        {"t-both", 1.5, 30, 30, "0,0,255", true},
        {"t-both", 2.0, 40, 40, "0,0,255", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.icon) + " at " + std::to_string(c.scale));
        wxBitmapBundle bundle;
        PN::LoadToolbarBitmaps(c.icon, bundle);
        ASSERT_TRUE(bundle.IsOk());
        PN::ToolbarBitmapBundleImpl& impl = Impl(bundle);
        const wxSize size = impl.GetPreferredBitmapSizeAtScale(c.scale);
        EXPECT_EQ(size, wxSize(c.width, c.height));
        // Counted as a difference, so the test does not depend on what the bundle had scaled
        // before.
        const size_t before = impl.ScaledCount();
        const wxBitmap bitmap = impl.GetBitmap(size);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), size);
        EXPECT_EQ(RGBOf(bitmap.ConvertToImage(), c.width / 2, c.height / 2), c.colour);
        EXPECT_EQ(impl.ScaledCount() - before, c.scaled ? 1u : 0u);
        impl.GetBitmap(size);
        EXPECT_EQ(impl.ScaledCount() - before, c.scaled ? 1u : 0u) << "a scaled size is made once";
    }
    // The default size is in normal-scale units even when only the double-resolution file exists.
    EXPECT_EQ(PN::GetToolbarIcon("t-only2x").normal.GetDefaultSize(), wxSize(20, 10));
}

TEST_F(ToolbarIcons, MissingFilesAreReadAndLoggedOnce)
{
    PNTest::LogCapture log;
    // Counts the Info lines that contain the text; lines at other levels do not count.
    const auto lines = [&](const std::string& text) {
        int n = 0;
        for (const auto& [level, line] : log.Lines())
            n += level == PN::LogLevel::Info && line.find(text) != std::string::npos;
        return n;
    };
    const std::string folder = PN::ProgramDirectory() + "/img/Icons/";
    // Starts as a valid bundle, so the check below proves that a failed load empties it and does
    // not just leave it alone.
    wxBitmapBundle bundle(wxBitmap(2, 2));
    PN::LoadToolbarBitmaps("t-missing", bundle);
    EXPECT_FALSE(bundle.IsOk()) << "an icon that did not load gives an empty bundle";
    PN::LoadToolbarBitmaps("t-missing", bundle);
    EXPECT_EQ(lines("Couldn't load bitmap from " + folder + "t-missing.png"), 1);
    EXPECT_EQ(lines("t-missing@2x"), 0) << "a missing 2x file is not reported";
    PN::GetToolbarIcon("t-only2x");
    // At most one, not exactly one: another test in this process may have loaded this icon before
    // the capture began, and then nothing is logged here.
    EXPECT_LE(lines("Couldn't load bitmap from " + folder + "t-only2x.png"), 1);
}

// The double-resolution file is read only once a size above the normal one
// is asked for: a damaged one says so then, once, and the normal bitmap is
// scaled in its place.
TEST_F(ToolbarIcons, TheDoubleResolutionFileIsReadWhenASizeNeedsIt)
{
    // This name is used by no other test here, so the icon cannot have been loaded before the
    // capture starts.
    PNTest::WriteIcon("t-lazy.png", 20, 20, 255, 0, 0);
    PNTest::WriteFile(PN::ProgramDirectory() + "/img/Icons/t-lazy@2x.png", "not a PNG file");
    PNTest::LogCapture log;
    const auto reported = [&] {
        int n = 0;
        for (const auto& [level, line] : log.Lines())
            n += level == PN::LogLevel::Info && line.find("t-lazy@2x.png") != std::string::npos;
        return n;
    };
    // The order of the cases matters, because reports is a running total. The three at normal size
    // must leave the damaged file unread, the first at 40 pixels reports it, and the pressed look
    // at 40 must not report it again.
    struct Case {
        const char* what;
        wxBitmapBundle (*bundle)();
        int size;
        int reports; // of the damaged file, so far
    };
    const Case cases[] = {
        {"normal at 1x", [] { return PN::GetToolbarIcon("t-lazy").normal; }, 20, 0},
        {"pressed at 1x", [] { return PN::GetToolbarIcon("t-lazy").alternate; }, 20, 0},
        {"disabled at 1x", [] { return PN::DisabledToolbarBitmaps(PN::GetToolbarIcon("t-lazy"), *wxWHITE); }, 20, 0},
        {"normal at 2x", [] { return PN::GetToolbarIcon("t-lazy").normal; }, 40, 1},
        {"pressed at 2x", [] { return PN::GetToolbarIcon("t-lazy").alternate; }, 40, 1},
    };
    for (const Case& c : cases) {
        const wxBitmap bitmap = c.bundle().GetBitmap(wxSize(c.size, c.size));
        ASSERT_TRUE(bitmap.IsOk()) << c.what;
        EXPECT_EQ(bitmap.GetSize(), wxSize(c.size, c.size)) << c.what;
        // The limit leaves room for shading: the file's red is 255 and the pressed look brings it
        // down to about 209, still well above 100.
        EXPECT_GT(bitmap.ConvertToImage().GetRed(c.size / 2, c.size / 2), 100) << c.what << ": from the 1x file";
        EXPECT_EQ(reported(), c.reports) << c.what;
    }
}

TEST_F(ToolbarIcons, PressedAndDisabledLooks)
{
    // The pressed look multiplies by 0.82: 200 becomes 164 and 100 becomes 82. The disabled look
    // keeps 40% of the icon over the background, so black on white gives 255 × 0.6 = 153.
    // Lightening black half way gives 127.5, rounded up to 128. Factors out of range, 2 and -1,
    // must leave the colour as it was.
    struct Case {
        const char* name;
        wxBitmap (*make)();
        const char* expected;
    };
    const Case cases[] = {
        {"pressed (200,100,0)", [] { return PN::ShadeBitmap(PN::GetToolbarIcon("t-orange").bitmap1x); }, "164,82,0"},
        {"pressed look of the record",
         [] { return PN::GetToolbarIcon("t-orange").alternate.GetBitmap(wxSize(4, 4)); }, "164,82,0"},
        {"disabled black on white", [] { return PN::TintBitmap(PN::GetToolbarIcon("t-black").bitmap1x, *wxWHITE); },
         "153,153,153"},
        {"lightened half way", [] { return PN::ShadeBitmap(PN::GetToolbarIcon("t-black").bitmap1x, 1, 0.5); },
         "128,128,128"},
        {"factors clamped", [] { return PN::ShadeBitmap(PN::GetToolbarIcon("t-orange").bitmap1x, 2, -1); },
         "200,100,0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RGBOf(c.make().ConvertToImage(), 1, 1), c.expected) << c.name;
    EXPECT_FALSE(PN::ShadeBitmap(wxBitmap()).IsOk()) << "no pixels: passed through";
}

class IconButtons : public ToolbarIcons {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "icons", wxDefaultPosition, wxSize(300, 100));
        panel = new wxPanel(frame);
        frame->Show();
    }
    void TearDown() override
    {
        frame->Destroy();
        // Destroy() only schedules the deletion of a top-level window; the idle pass gives it a
        // chance to happen before the next test.
        wxTheApp->ProcessIdle();
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
};

TEST_F(IconButtons, LatchingShowsTheDarkerIcon)
{
    auto* button = new PN::ToolbarBitmapButton(panel, "t-orange");
    const auto shown = [&] { return RGBOf(button->GetBitmapLabel().ConvertToImage(), 1, 1); };
    EXPECT_EQ(shown(), "200,100,0");
    button->SetPressed(true);
    EXPECT_EQ(shown(), "164,82,0");
    // Pressing again must neither toggle the latch nor lose the normal icon, which the release
    // below has to bring back.
    button->SetPressed(true);
    EXPECT_TRUE(button->IsPressed());
    button->SetPressed(false);
    EXPECT_EQ(shown(), "200,100,0");
    // Latched again so that the release made by SetIcon can be seen.
    button->SetPressed(true);
    EXPECT_TRUE(button->SetIcon("t-black"));
    EXPECT_FALSE(button->IsPressed()) << "a new icon releases the latch";
    // A failed change returns false and leaves the earlier icon's name in place.
    EXPECT_FALSE(button->SetIcon("t-missing"));
    EXPECT_EQ(button->IconName(), "t-black");
}

TEST_F(IconButtons, FollowingTheParentTwiceLeavesOneHandler)
{
    auto* child = new wxWindow(panel, wxID_ANY);
    panel->SetBackgroundColour(wxColour(10, 20, 30));
    PN::FollowParentBackground(child);
    PN::FollowParentBackground(child);
    EXPECT_EQ(child->GetBackgroundColour(), wxColour(10, 20, 30));
    panel->SetBackgroundColour(wxColour(40, 50, 60));
    // Sent to the child by hand, so the new colour is taken over before ProcessEvent returns,
    // without a real theme change.
    wxSysColourChangedEvent event;
    event.SetEventObject(child);
    child->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(child->GetBackgroundColour(), wxColour(40, 50, 60));
    // Unbind removes one matching handler and tells whether it found one. True and then false
    // proves that following twice bound exactly one.
    EXPECT_TRUE(child->Unbind(wxEVT_SYS_COLOUR_CHANGED, &PN::OnFollowedSysColourChanged));
    EXPECT_FALSE(child->Unbind(wxEVT_SYS_COLOUR_CHANGED, &PN::OnFollowedSysColourChanged));
}

// The disabled look of a grey icon over whatever the theme puts behind it.
std::string Expected(const wxColour& background)
{
    // 60 is the grey of t-grey.png, weighted 40% against the background and rounded to the nearest
    // integer. A background of 255 gives 255 - 78 = 177, and one of 0 gives 24.
    const auto tint = [](int c) { return std::to_string(static_cast<int>(std::floor(c + (60 - c) * 0.4 + 0.5))); };
    return tint(background.Red()) + "," + tint(background.Green()) + "," + tint(background.Blue());
}


TEST_F(IconButtons, DarkThemeAtRunTimeRetintsTheDisabledLook)
{
    auto* button = new PN::ToolbarBitmapButton(panel, "t-grey");
    button->Disable();
    ASSERT_TRUE(PNTest::PumpUntilHandled());
    const auto disabled = [&] { return RGBOf(button->GetBitmapDisabled().ConvertToImage(), 1, 1); };
    const wxColour light = panel->GetBackgroundColour();
    EXPECT_EQ(disabled(), Expected(light));

    GtkSettings* settings = gtk_settings_get_default();
    // What a desktop's switch to dark does to the process: the dark variant,
    // then the theme's change notice, which the toolkit turns into a system
    // colour change.
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // The theme's name itself has not changed, so its notice has to be sent by hand.
    g_object_notify(G_OBJECT(settings), "gtk-theme-name");
    // The result is not checked here: if the colour never changes, the assertion on dark and light
    // below reports it.
    PNTest::PumpUntil([&] { return panel->GetBackgroundColour() != light; });
    // The panel's colour can change before the button has handled its own event, so the remaining
    // events are pumped before the icon is read.
    ASSERT_TRUE(PNTest::PumpUntilHandled());
    const wxColour dark = panel->GetBackgroundColour();
    ASSERT_NE(dark, light) << "the theme switch reached the toolkit";
    EXPECT_EQ(disabled(), Expected(dark));
    EXPECT_EQ(button->GetBackgroundColour(), dark);

    // GtkSettings belongs to the whole process, so the switch back tests the other direction and
    // also returns later tests to the light theme.
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    g_object_notify(G_OBJECT(settings), "gtk-theme-name");
    PNTest::PumpUntil([&] { return panel->GetBackgroundColour() == light; });
    ASSERT_TRUE(PNTest::PumpUntilHandled());
    EXPECT_EQ(disabled(), Expected(light)) << "and back";
}

} // namespace
