/*
 * Gathers the procedure tables of the program's layers for the corvel-primitive module by calling
 * each layer's own registration function. The tables fall into two groups: a general one that is
 * added on every call, and one for window objects that can be held back and added separately.
 */
#include "Bindings/RegisterProcedures.h"

#include "Corvel/CorvelProcedures.h"
#include "FileFormats/FileFormatsProcedures.h"
#include "OpenGL/WaveDisplayProcedures.h"
#include "OpenGL/WavePainterMainController.h"
#include "SchemeFunctions/AnalysisProcedures.h"
#include "SchemeFunctions/AudioDeviceProcedures.h"
#include "SchemeFunctions/DocumentProcedures.h"
#include "SchemeFunctions/EffectConstructorProcedures.h"
#include "SchemeFunctions/SavingProcedures.h"
#include "SchemeFunctions/SchemeJson.h"
#include "SchemeFunctions/ServiceProcedures.h"
#include "SchemeFunctions/Selection.h"
#include "SchemeFunctions/SoundEffectHandle.h"
#include "SchemeFunctions/SpeechProcedures.h"
#include "SchemeFunctions/SystemProcedures.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/StdoutArchive.h"
#include "Win/UpdateChecker.h"
#include "Win/WinDocumentProcedures.h"
#include "WinInterface/ToolbarProcedures.h"

namespace PN {

void RegisterCorvelPrimitiveProcedures()
{
    // The module defines its procedures in its own fixed order, so the order
    // of these calls does not matter.
    RegisterUtilsSchemeProcedures();
    RegisterStdoutArchiveSchemeProcedures();
    RegisterWaveDisplaySchemeProcedures();
    RegisterCanvasControllerSchemeProcedures();
    RegisterCorvelSchemeProcedures();
    RegisterFileFormatsSchemeProcedures();
    RegisterSelectionSchemeProcedures();
    RegisterSoundEffectSchemeProcedures();
    RegisterSoundEffectFormatSchemeProcedures();
    RegisterDocumentSchemeProcedures();
    RegisterJsonSchemeProcedures();
    RegisterAudioDeviceSchemeProcedures();
    RegisterSpeechSynthesisSchemeProcedures();
    RegisterSpeechRecognitionSchemeProcedures();
    RegisterServiceSchemeProcedures();
    RegisterAnalysisSchemeProcedures();
    RegisterSampleAnalysisSchemeProcedures();
    RegisterEffectConstructorSchemeProcedures();
    RegisterUpdateCheckSchemeProcedures();
    RegisterSavingSchemeProcedures();
    RegisterMovieSchemeProcedures();
    RegisterWebRequestSchemeProcedures();
    // The answer is read at this moment, so it must be settled before this function is called;
    // changing it afterwards adds or removes nothing. When it is true, the calls above have still
    // run and only the window group is missing.
    if (!WindowProceduresLeftOut())
        RegisterWindowObjectSchemeProcedures();
}

// Reached from the function above unless the window procedures are left out; being declared in the
// header, it can then also be called directly to add the group, before the module is defined.
void RegisterWindowObjectSchemeProcedures()
{
    RegisterCorvelWindowSchemeProcedures();
    RegisterToolbarSchemeProcedures();
    RegisterSystemSchemeProcedures();
    RegisterQuerySchemeProcedures();
    RegisterPanelSchemeProcedures();
    RegisterWinDocumentSchemeProcedures();
}

} // namespace PN
