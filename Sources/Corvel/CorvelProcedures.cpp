#include "Corvel/CorvelProcedures.h"

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/ImageConversions.h"
#include "Corvel/KeyCapture.h"
#include "Corvel/PopUpButtonProcedures.h"
#include "Corvel/TableViewFactory.h"

namespace PN {

void RegisterCorvelSchemeProcedures()
{
    RegisterKeyCaptureSchemeProcedures();
    RegisterValueSchemeProcedures();
    RegisterViewSchemeProcedures();
    RegisterWindowSchemeProcedures();
    RegisterDispatchSchemeProcedures();
    RegisterControlFactorySchemeProcedures();
    RegisterPopUpButtonSchemeProcedures();
    RegisterTableViewSchemeProcedures();
    RegisterImageSchemeProcedures();
    RegisterModalSchemeProcedures();
    RegisterViewOperationSchemeProcedures();
    RegisterAlertSchemeProcedures();
    InstallImageSCMConversions();
}

} // namespace PN
