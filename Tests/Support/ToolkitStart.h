#pragma once
// The GUI toolkit's start for test programs. Once or twice in a full parallel
// run, a program could not start the toolkit on a display that let clients
// in (xvfb-run's or a server of its own), and at times its retry at once
// could not either. Before any test ran, the program starts over as a new
// process, twice at most, and says so. Header only, so that only the test
// programs that start the toolkit carry it.

#include "Support/Xvfb.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace PNTest {

// Starts the toolkit; when it cannot, stops `server` (a server of the
// program's own, or -1), gives DISPLAY back its value `givenDisplay` and runs
// the program again, unless it did so twice already. False when it gives up.
inline bool StartToolkitOrStartOver(const char* programName, const std::string& givenDisplay, pid_t server)
{
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static std::string name;
    name = programName;
    static char* argv[] = {name.data(), nullptr};
    // The toolkit's own reason for a failed start goes to standard error: the
    // default target keeps messages for a window that never comes.
    wxLog::SetActiveTarget(new wxLogStderr);
    if (wxEntryStart(argc, argv))
        return true;
    const char* done = std::getenv("PN_TEST_TOOLKIT_STARTS");
    const int starts = done ? std::atoi(done) : 0;
    std::fprintf(stderr, "the GUI toolkit could not start on %s%s\n", std::getenv("DISPLAY"),
                 starts < 2 ? "; starting the program again" : "");
    if (starts >= 2)
        return false;
    StopXvfb(server);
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
    return false;
}

} // namespace PNTest
