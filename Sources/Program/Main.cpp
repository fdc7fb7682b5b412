// The program's entry. Plug-in hosting is linked here: the probe child runs
// its printer. Everything the interpreter and the scripts need is registered
// before the boot (ProgramSetUp.h).

#include "AudioUnitHost/VSTPluginScanner.h"
#include "Program/ProgramSetUp.h"
#include "SchemeFunctions/LoadFileEffect.h"
#include "Win/ProcessEntry.h"
#include "Win/Startup.h"

int main(int argc, char** argv)
{
    PN::SetUpProgramBeforeBoot();
    // A run that only does a script or a batch has no document to protect
    // and no session to recover: the files it opens are read where they lie
    // rather than copied into its caches.
    PN::SetReadFilesInPlace(PN::RunsAScriptOnly(argc, argv));
    return PN::RunProcessEntry(argc, argv, &PN::PrintPluginInfo);
}
