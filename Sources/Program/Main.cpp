// The program's entry. Plug-in hosting is linked here: the probe child runs
// its printer. Everything the interpreter and the scripts need is registered
// before the boot (ProgramSetUp.h).

#include "AudioUnitHost/VSTPluginScanner.h"
#include "Program/ProgramSetUp.h"
#include "Win/ProcessEntry.h"

int main(int argc, char** argv)
{
    PN::SetUpProgramBeforeBoot();
    return PN::RunProcessEntry(argc, argv, &PN::PrintPluginInfo);
}
