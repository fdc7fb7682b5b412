// What the system procedures' Scheme tests need natively: the format table.

#include "Utils/GuileUtils/SchemeProcedures.h"
#include "WinInterface/FileTypes.h"

#include <mutex>

namespace PN {
namespace {

// (test-set-format-table '(("WAV" . "wav") ...)): rows of (format name . extension).
void test_set_format_table(SCM rows)
{
    SetFormatTable(FromSCM<std::vector<std::pair<std::string, std::string>>>(rows, 1, "test-set-format-table"));
}

} // namespace

void RegisterSystemTestProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-set-format-table", test_set_format_table),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
