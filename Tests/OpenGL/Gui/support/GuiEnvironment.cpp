// Every drawing test program runs with the GUI toolkit initialised on a
// display: an Xvfb of its own when none is given.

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
