// Every test program of this folder runs with the GUI toolkit initialised on
// a display (an Xvfb of its own when none is given), the main run loop driven
// through the toolkit's event queue, and FinishProcessingEffect waiting in the
// toolkit's nested event loop.

#include "EffectStack/Gui/FinishProcessingLoop.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include "Support/ToolkitStart.h"
#include "Support/Xvfb.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

PN::GuiCallQueue& Passes()
{
    static auto* queue = new PN::GuiCallQueue;
    return *queue;
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            xvfb_ = PNTest::StartXvfb();
            ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
        }
        ASSERT_TRUE(PNTest::StartToolkit("EffectStackGuiTests")) << "the GUI toolkit could not start";
        // Passes handed over from any thread run on the main thread when the
        // toolkit's loop (the nested one included) handles its queued calls.
        PN::InstallMainRunLoop([](const boost::function<void()>& pass) {
            Passes().Push(pass);
            wxTheApp->CallAfter([] { Passes().Drain(); });
        });
        PN::UseGuiEventLoopForFinishing();
    }

    void TearDown() override
    {
        PN::InstallMainRunLoop({});
        Passes().Drain();
        wxEntryCleanup();
        PNTest::StopXvfb(xvfb_);
    }

private:
    pid_t xvfb_ = -1;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
