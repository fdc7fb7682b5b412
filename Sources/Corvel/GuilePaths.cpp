#include "Corvel/GuilePaths.h"

#include <sys/stat.h>

namespace PN {

namespace {

bool IsGuileFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `list` with `folder` appended when it exists.
void AppendGuileFolder(std::string& list, const std::string& folder)
{
    if (!IsGuileFolder(folder))
        return;
    if (!list.empty())
        list += ':';
    list += folder;
}

} // namespace

GuilePaths GuilePathsFor(const std::string& scm, const std::string& architecture)
{
    // The interpreter looks a module up in every folder before the one that
    // has it: each of the forty modules of its own that a start loads cost a
    // look in each missing folder beside the program first (200 failing
    // stats a start where no interpreter is bundled).
    GuilePaths paths;
    AppendGuileFolder(paths.source, scm + "/share/guile/3.0");
    AppendGuileFolder(paths.source, scm);
    AppendGuileFolder(paths.compiled, scm + "/lib/guile/3.0/ccache");
    AppendGuileFolder(paths.compiled, scm + "/go-" + architecture);
    AppendGuileFolder(paths.compiled, scm + "/go");
    // GUILE_SYSTEM_PATH replaces the interpreter's built-in list, which holds
    // its boot files: without these it could not start.
    paths.source += (paths.source.empty() ? "" : ":") + std::string(PN_GUILE_SYSTEM_SOURCE_PATH);
    paths.compiled += (paths.compiled.empty() ? "" : ":") + std::string(PN_GUILE_SYSTEM_COMPILED_PATH);
    return paths;
}

std::string GuileSystemSourcePath()
{
    return PN_GUILE_SYSTEM_SOURCE_PATH;
}

std::string GuileSystemCompiledPath()
{
    return PN_GUILE_SYSTEM_COMPILED_PATH;
}

} // namespace PN
