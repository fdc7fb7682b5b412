#pragma once
// The main of a benchmark program that needs the toolkit but no run loop:
// a display (Xvfb when there is none), the X11 back end, a quiet log, the
// toolkit started and cleaned up around the benchmarks.

#include "BenchDisplay.h"
#include "Utils/Logging.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

inline int RunToolkitBenchmarks(int argc, char** argv)
{
    RunUnderXvfbWithoutDisplay(argc, argv);
    setenv("GDK_BACKEND", "x11", 1);
    PN::SetLogSink([](PN::LogLevel, const std::string&) {});
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
