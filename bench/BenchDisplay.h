#pragma once
// For benchmarks that need a display: without one, the program runs itself
// again under xvfb-run (and this call does not return).

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Returns only when a display is there; 2 is the exit code when xvfb-run cannot start.
inline void RunUnderXvfbWithoutDisplay(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        return;
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x1024x24")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("xvfb-run");
    std::exit(2);
}
