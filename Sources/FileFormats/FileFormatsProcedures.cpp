#include "FileFormats/FileFormatsProcedures.h"

#include "FileFormats/LameFormat.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <mutex>

namespace PN {
namespace {

// Leaves the LAME information frame out of later MP3 exports (#t) or puts it back (#f).
void set_omit_xing_header(bool omit)
{
    SetOmitXingHeader(omit);
}

} // namespace

void RegisterFileFormatsSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("set-omit-xing-header", set_omit_xing_header),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
