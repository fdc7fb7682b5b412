/*
 * Builds the log folder's path and creates it on demand, parent first because mkdir does not make
 * missing intermediate folders.
 */
#include "Utils/LogFolder.h"

#include "Utils/FileUtils.h"
#include "Utils/PlatformUtils.h"

namespace PN {

std::string LogFolderPath()
{
    return AppSupportFolder() + "/Peltrane/Log";
}

std::string MakeLogFolder()
{
    const std::string folder = LogFolderPath();
    const std::string parent = ParentPath(folder);
    if (!IsDirectory(parent))
        MakeDir(parent);
    if (!IsDirectory(folder))
        MakeDir(folder);
    return folder;
}

} // namespace PN
