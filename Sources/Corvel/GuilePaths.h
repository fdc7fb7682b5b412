#pragma once
// The interpreter's search paths, set in the environment before it boots.

#include <string>

namespace PN {

struct GuilePaths {
    std::string source;   // GUILE_LOAD_PATH and GUILE_SYSTEM_PATH
    std::string compiled; // GUILE_LOAD_COMPILED_PATH and GUILE_SYSTEM_COMPILED_PATH
};

// For the scripts folder `scm` and the build architecture `architecture`:
//   source   = scm/share/guile/3.0 : scm : <the interpreter's own folders>
//   compiled = scm/lib/guile/3.0/ccache : scm/go-<architecture> : scm/go : <the interpreter's own>
// Entries are separated by ':'; a folder beside the program that does not exist
// is left out. The interpreter's own folders come last, so a copy of its
// modules beside the program wins, as it would where one is bundled.
GuilePaths GuilePathsFor(const std::string& scm, const std::string& architecture);

// The interpreter's own folders, as GuilePathsFor ends its lists.
std::string GuileSystemSourcePath();
std::string GuileSystemCompiledPath();

} // namespace PN
