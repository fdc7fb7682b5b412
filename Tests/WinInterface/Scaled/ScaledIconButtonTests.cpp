// An icon button on a display at 200 % shows the double-resolution file as
// it is, at the icon's logical size.

#include "WinInterface/ToolbarBitmapBundle.h"
#include "WinInterface/ToolbarBitmapButton.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/support/BitmapCanvas.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

namespace {

// Before the toolkit opens the display (the GUI set-up runs after static
// initialisation).
const int kScale = setenv("GDK_SCALE", "2", 1);


TEST(ScaledIconButton, ShowsTheStoredDoubleResolutionBitmap)
{
    PNTest::WriteIcon("s-both.png", 20, 20, 255, 0, 0);
    PNTest::WriteIcon("s-both@2x.png", 40, 40, 0, 0, 255);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "scaled");
    auto* panel = new wxPanel(frame);
    auto* button = new PN::ToolbarBitmapButton(panel, "s-both");
    frame->Show();
    ASSERT_DOUBLE_EQ(button->GetDPIScaleFactor(), 2.0) << "GDK_SCALE=2";
    // What the button draws: its bundle asked for the window's scale.
    const wxBitmap shown = PN::GetToolbarIcon("s-both").normal.GetBitmapFor(button);
    EXPECT_EQ(shown.GetSize(), wxSize(40, 40));
    const wxImage image = shown.ConvertToImage();
    EXPECT_EQ(image.GetBlue(20, 20), 255) << "from the 2x file";
    EXPECT_EQ(image.GetRed(20, 20), 0);
    EXPECT_EQ(static_cast<PN::ToolbarBitmapBundleImpl*>(PN::GetToolbarIcon("s-both").normal.GetImpl())->ScaledCount(), 0u);
    EXPECT_GE(button->GetMinSize().x, 20);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

} // namespace
