#pragma once
// The GUI toolkit's start for test programs. Header only, so that only the
// test programs that start the toolkit carry it.

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace PNTest {

// Starts the toolkit on DISPLAY. A start that fails is a fault to be seen,
// never one to try again: the toolkit's own reason and the display go to
// standard error, and the program's tests fail.
inline bool StartToolkit(const char* programName)
{
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static std::string name;
    name = programName;
    static char* argv[] = {name.data(), nullptr};
    // The default target keeps messages for a window that never comes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (wxEntryStart(argc, argv))
        return true;
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "the GUI toolkit could not start on %s\n", display ? display : "(no display)");
    return false;
}

} // namespace PNTest
