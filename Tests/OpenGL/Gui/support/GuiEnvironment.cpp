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
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        const std::string given = display ? display : "";
        if (given.empty()) {
            xvfb_ = PNTest::StartXvfb();
            ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
        }
        setenv("GDK_BACKEND", "x11", 1);
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "OpenGLGuiTests";
        static char* argv[] = {name, nullptr};
        const bool started = wxEntryStart(argc, argv);
        if (!started)
            StartAgain(given);
        ASSERT_TRUE(started) << "the GUI toolkit could not start";
    }

    void TearDown() override
    {
        wxEntryCleanup();
        PNTest::StopXvfb(xvfb_);
    }

private:
    // Once or twice in a full parallel run, a program could not start the
    // toolkit on a display that let clients in (its own or xvfb-run's), and
    // at times its retry at once could not either. Nothing has run yet: the
    // program starts over as a new process (with a new server of its own,
    // if it had one), twice at most, and says why.
    void StartAgain(const std::string& givenDisplay)
    {
        const char* done = std::getenv("PN_TEST_TOOLKIT_STARTS");
        const int starts = done ? std::atoi(done) : 0;
        Display* x = XOpenDisplay(nullptr);
        std::fprintf(stderr, "the GUI toolkit could not start on %s (Xlib %s it)%s\n", std::getenv("DISPLAY"),
                     x ? "opens" : "cannot open", starts < 2 ? "; starting the program again" : "");
        if (x)
            XCloseDisplay(x);
        if (starts >= 2)
            return;
        PNTest::StopXvfb(xvfb_);
        setenv("DISPLAY", givenDisplay.c_str(), 1);
        setenv("PN_TEST_TOOLKIT_STARTS", std::to_string(starts + 1).c_str(), 1);
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> words;
        for (std::string word; std::getline(file, word, '\0');)
            words.push_back(word);
        std::vector<char*> arguments;
        for (std::string& word : words)
            arguments.push_back(word.data());
        arguments.push_back(nullptr);
        std::fflush(nullptr);
        sleep(1);
        execv("/proc/self/exe", arguments.data());
        std::perror("starting the test program again");
    }

    pid_t xvfb_ = -1;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
