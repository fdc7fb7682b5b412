// The program's entry. Plug-in hosting is linked here: the probe child runs
// its printer. Everything the interpreter and the scripts need is registered
// before the boot (ProgramSetUp.h).

#include "AudioUnitHost/VSTPluginScanner.h"
#include "Program/ProgramSetUp.h"
#include "Program/WindowObject.h"
#include "Effects/FileReading.h"
#include "SchemeFunctions/EffectConstructorProcedures.h"
#include "SchemeFunctions/LoadFileEffect.h"
#include "SchemeFunctions/SystemProcedures.h"
#include "Win/ProcessEntry.h"
#include "Win/Startup.h"

int main(int argc, char** argv)
{
    PN::LeaveWindowObjectApart();
    PN::SetUpProgramBeforeBoot();
    PN::DefineWindowObjectEntries();
    // Files are read where they lie rather than copied into the caches, in
    // the window as in a script or batch run.
    PN::SetFileReading(PN::FileReading::InPlace);
    const bool scriptOnly = PN::RunsAScriptOnly(argc, argv);
    // A file that Insert File, Mix In File or a drop cannot read is said so
    // in a box; a script or batch run has its error and the log instead.
    if (!scriptOnly)
        PN::SetPresentErrorHook(&PN::ShowCouldNotOpenBox);
    return PN::RunProcessEntry(argc, argv, &PN::PrintPluginInfo);
}
