// Every drawing test program runs with the GUI toolkit initialised on a
// display: an Xvfb of its own when none is given.

#include "Support/Xvfb.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            xvfb_ = PNTest::StartXvfb();
            ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
        }
        setenv("GDK_BACKEND", "x11", 1);
        // Dozens of test programs start beside each other on one server, and
        // twice in a CI run one found no display (the toolkit could not start)
        // where its retry did. A display that does not answer yet is tried
        // for a few seconds before the toolkit gives up on it; what Xlib says
        // of each refusal stays in the output.
        int refusals = 0;
        for (; refusals < 50; ++refusals) {
            if (Display* x = XOpenDisplay(nullptr)) {
                XCloseDisplay(x);
                break;
            }
            usleep(100 * 1000);
        }
        if (refusals > 0)
            std::fprintf(stderr, "the display refused %d connection(s) before this program's\n", refusals);
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "OpenGLGuiTests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "the GUI toolkit could not start";
    }

    void TearDown() override
    {
        wxEntryCleanup();
        PNTest::StopXvfb(xvfb_);
    }

private:
    pid_t xvfb_ = -1;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
