#include "Program/ProgramSetUp.h"

#include "AudioIO/PlayThroughPlayer.h"
#include "AudioUnitHost/AudioUnitClasses.h"
#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "Bindings/RegisterProcedures.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Engine/RealTimeSpeech.h"
#include "FileFormats/RegisterFileFormats.h"
#include "HTTPServer/HTTPServer.h"
#include "Program/RecordingSpeech.h"
#include "SchemeFunctions/EngineLookup.h"
#include "WinInterface/DocumentRegistry.h"

namespace PN {

void SetUpProgramBeforeBoot()
{
    // The factories come first: nothing may ask for a plug-in before they are there.
    RegisterVST3PluginFactory();
    RegisterVSTPluginFactory();
    // Opening, saving and exporting find their readers and writers here.
    RegisterFileFormats();
    // Saved edit histories name their nodes; these read the built-in ones back.
    RegisterBuiltInEffects();
    RegisterCorvelPrimitiveProcedures();
    RegisterAudioUnitSchemeProcedures();
    RegisterAudioUnitComponentSchemeProcedures();
    RegisterHTTPServerSchemeProcedures();
    // The scripts' procedures find documents' engines in the document registry.
    SetDocumentEngineLookup(&CurrentEngine, &EngineForDocument);
    // A recording with a real-time model chosen is read through the speech layer's tee.
    SetRealTimeSpeechProvider(MakeRecordingSpeechProvider());
    // Recording with monitoring on hears its input through a player of its own.
    InstallPlayThroughServices();
}

} // namespace PN
