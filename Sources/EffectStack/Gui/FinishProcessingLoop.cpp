#include "EffectStack/Gui/FinishProcessingLoop.h"

#include "EffectStack/EffectStack.h"

#include <wx/evtloop.h>

#include <memory>

namespace PN {
namespace {

class GuiNestedLoop : public NestedEventLoop {
public:
    void Run() override
    {
        if (exitRequested_) {
            exitRequested_ = false;
            return;
        }
        loop_.Run();
    }

    void Exit() override
    {
        // The loop that is asked to end may not be the innermost one (a nested
        // call finishing another node inside): ScheduleExit ends the right one.
        if (loop_.IsRunning())
            loop_.ScheduleExit(0);
        else
            exitRequested_ = true;
    }

private:
    wxGUIEventLoop loop_;
    bool exitRequested_ = false;
};

} // namespace

void UseGuiEventLoopForFinishing()
{
    SetFinishProcessingLoop([] { return std::unique_ptr<NestedEventLoop>(new GuiNestedLoop); });
}

} // namespace PN
