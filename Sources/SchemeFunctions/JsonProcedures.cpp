// to-json, from-json, md5 and md5-raw.

#include "SchemeFunctions/SchemeJson.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/MD5.h"

#include <libguile.h>

#include <cstring>

namespace PN {
namespace {

SCM to_json(SCM value)
{
    const std::string text = WrapError(kToJsonError.key, kToJsonError.name, [&] { return SchemeToJson(value); });
    // The size is passed along, so a NUL inside the text would not cut it short.
    return scm_from_utf8_stringn(text.data(), text.size());
}

// Objects become hash tables here. Text that fails to parse gives the empty list, just as "null"
// and "[]" do, so the result alone cannot tell them apart.
SCM from_json(const char* text)
{
    return JsonToScheme(text, false);
}

SCM from_json_flag(const char* text, bool associationLists)
{
    return JsonToScheme(text, associationLists);
}

std::string md5(const char* text)
{
    return MD5HexDigest(text);
}

// The digest's bytes as a bytevector, made at the digest's own size so that the copy fills it
// exactly.
SCM md5_raw(const char* text)
{
    const std::vector<unsigned char> digest = MD5Digest(text);
    SCM bytes = scm_c_make_bytevector(digest.size());
    memcpy(SCM_BYTEVECTOR_CONTENTS(bytes), digest.data(), digest.size());
    return bytes;
}

} // namespace

void RegisterJsonSchemeProcedures()
{
    // Both from-json functions share one Scheme name, so a script may leave out the flag.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("to-json", to_json),
        PN_SCHEME_DISPATCHER("from-json", "from_json", &from_json, &from_json_flag),
        PN_SCHEME_PROCEDURE("md5", md5),
        PN_SCHEME_PROCEDURE("md5-raw", md5_raw),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
