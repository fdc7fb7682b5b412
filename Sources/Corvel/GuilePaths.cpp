#include "Corvel/GuilePaths.h"

namespace PN {

GuilePaths GuilePathsFor(const std::string& scm, const std::string& architecture)
{
    GuilePaths paths;
    paths.source = scm + "/share/guile/3.0:" + scm;
    paths.compiled = scm + "/lib/guile/3.0/ccache:" + scm + "/go-" + architecture + ":" + scm + "/go";
    // GUILE_SYSTEM_PATH replaces the interpreter's built-in list, which holds
    // its boot files: without these it could not start.
    paths.source += std::string(":") + PN_GUILE_SYSTEM_SOURCE_PATH;
    paths.compiled += std::string(":") + PN_GUILE_SYSTEM_COMPILED_PATH;
    return paths;
}

} // namespace PN
