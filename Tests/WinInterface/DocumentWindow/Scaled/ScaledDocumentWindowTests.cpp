// At a display scale of 2 window places and sizes stay in logical pixels
// while the engine draws in device pixels.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinWaveView.h"

#include <wx/frame.h>

namespace PNTest {
namespace {

class ScaledDocumentWindow : public DocumentWindowTest {};

TEST_F(ScaledDocumentWindow, CascadesByTheSameLogicalStepAndSizesInLogicalPixels)
{
    Reply("doc-window-posx", "200");
    Reply("doc-window-posy", "100");
    Reply("doc-window-width", "500");
    PN::WinDocument* first = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(first)));
    ASSERT_EQ(FrameOf(first)->GetContentScaleFactor(), 2.0) << "the display is not at 200 %";
    wxActivateEvent activation(wxEVT_ACTIVATE, true, FrameOf(first)->GetId());
    FrameOf(first)->GetEventHandler()->ProcessEvent(activation);
    PN::WinDocument* second = New();
    ASSERT_TRUE(PumpUntilMapped(FrameOf(second)));
    EXPECT_EQ(FrameOf(second)->GetPosition() - FrameOf(first)->GetPosition(), wxPoint(26, 26));
    EXPECT_EQ(FrameOf(second)->GetSize().x, 500);
    EXPECT_EQ(WaveViewOf(second)->ContentScale(), 2.0);
}

} // namespace
} // namespace PNTest
