/*
 * Registers the toolkit's Scheme procedures group by group. Key capture, the values and the
 * dispatch function are added in every run, the groups tied to windows only if the program has not
 * left them out.
 */
#include "Corvel/CorvelProcedures.h"

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/DispatchFunction.h"
#include "Corvel/ImageConversions.h"
#include "Corvel/KeyCapture.h"
#include "Corvel/PopUpButtonProcedures.h"
#include "Corvel/TableViewFactory.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

namespace PN {

void RegisterCorvelSchemeProcedures()
{
    RegisterKeyCaptureSchemeProcedures();
    RegisterValueSchemeProcedures();
    RegisterDispatchFunctionSchemeProcedures();
    // When they are left out, scripts lack these procedures until
    // RegisterCorvelWindowSchemeProcedures is called on its own.
    if (!WindowProceduresLeftOut())
        RegisterCorvelWindowSchemeProcedures();
}

void RegisterCorvelWindowSchemeProcedures()
{
    RegisterPopUpButtonSchemeProcedures();
    RegisterViewSchemeProcedures();
    RegisterWindowSchemeProcedures();
    RegisterDispatchSchemeProcedures();
    RegisterControlFactorySchemeProcedures();
    RegisterTableViewSchemeProcedures();
    RegisterImageSchemeProcedures();
    RegisterModalSchemeProcedures();
    RegisterViewOperationSchemeProcedures();
    RegisterAlertSchemeProcedures();
    InstallImageSCMConversions();
}

} // namespace PN
