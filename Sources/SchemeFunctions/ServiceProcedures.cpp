/*
 * Registers the scripts' service procedures by calling one registration function for each table.
 */
#include "SchemeFunctions/ServiceProcedures.h"

namespace PN {

void RegisterServiceSchemeProcedures()
{
    RegisterFolderSchemeProcedures();
    RegisterFileSchemeProcedures();
    RegisterAppearanceSchemeProcedures();
    RegisterThreadSchemeProcedures();
    RegisterCrashTestSchemeProcedures();
}

} // namespace PN
