// The plug-in probe child: `PeltraneProbe --load-vst <file>` loads one
// plug-in file and prints what it offers, as `Peltrane --load-vst` does, with
// the plug-in loaders alone linked in. A plug-in that crashes or hangs here
// takes nothing else down.

#include "AudioUnitHost/VSTPluginScanner.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--load-vst") != 0) {
        std::cerr << "usage: " << PN::kProbeProgramName << " --load-vst <plug-in file>\n";
        return 2;
    }
    bool ok = false;
    try {
        ok = PN::PrintPluginInfo(argv[2]);
    } catch (...) {
        ok = false;
    }
    std::cout.flush();
    fflush(nullptr);
    // Without the plug-in's static destructors, which may crash at exit or
    // wait for threads of its own.
    _exit(ok ? 0 : 1);
}
