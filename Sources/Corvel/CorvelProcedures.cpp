#include "Corvel/CorvelProcedures.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/ImageConversions.h"
#include "Corvel/KeyCapture.h"

namespace PN {

void RegisterCorvelSchemeProcedures()
{
    RegisterKeyCaptureSchemeProcedures();
    RegisterValueSchemeProcedures();
    RegisterViewSchemeProcedures();
    RegisterWindowSchemeProcedures();
    RegisterDispatchSchemeProcedures();
    RegisterImageSchemeProcedures();
    RegisterModalSchemeProcedures();
    RegisterViewOperationSchemeProcedures();
    RegisterAlertSchemeProcedures();
    InstallImageSCMConversions();
}

} // namespace PN
