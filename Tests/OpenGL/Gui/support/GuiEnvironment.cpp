// Every drawing test program runs with the GUI toolkit initialised on a
// display: an Xvfb of its own when none is given.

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

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            xvfb_ = PNTest::StartXvfb();
            ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
        }
        ASSERT_TRUE(PNTest::StartToolkit("OpenGLGuiTests"))
            << "the GUI toolkit could not start";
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
