// The program's entry. Plug-in hosting is linked here: the probe child runs
// its printer, and the instance factories are registered before anything can
// ask for a plug-in. Every layer's Scheme procedures are added before the
// interpreter boots, which defines them in the module.

#include "AudioUnitHost/AudioUnitClasses.h"
#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "AudioUnitHost/VSTPluginScanner.h"
#include "Bindings/RegisterProcedures.h"
#include "FileFormats/RegisterFileFormats.h"
#include "SchemeFunctions/EngineLookup.h"
#include "Win/ProcessEntry.h"
#include "WinInterface/DocumentRegistry.h"

int main(int argc, char** argv)
{
    // Without the formats no file opens or saves.
    PN::RegisterFileFormats();
    PN::RegisterVST3PluginFactory();
    PN::RegisterVSTPluginFactory();
    PN::RegisterCorvelPrimitiveProcedures();
    PN::RegisterAudioUnitSchemeProcedures();
    PN::RegisterAudioUnitComponentSchemeProcedures();
    // The scripts' procedures find documents' engines in the document registry.
    PN::SetDocumentEngineLookup(&PN::CurrentEngine, &PN::EngineForDocument);
    return PN::RunProcessEntry(argc, argv, &PN::PrintPluginInfo);
}
