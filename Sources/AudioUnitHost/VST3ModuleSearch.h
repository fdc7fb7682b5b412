#pragma once
// Finding VST3 modules on disk, and loading each module once for all the
// instances that use it at the same time.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PluginInterface/PluginRecipe.h"

namespace VST3::Hosting {
class Module;
}

namespace PN {

// The VST3 folders: $HOME/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, then the
// entries of the colon-separated VST3_PATH when it is set.
std::vector<std::string> VST3SearchFolders();

// One component per module found below the VST3 folders, in sorted path order.
std::vector<ComponentDesc> GetVST3SearchFolders();

// The same below the given folders (all paths sorted together).
std::vector<ComponentDesc> FindVST3Components(const std::vector<std::string>& folders);

// Appends every item named *.vst3 (any case) below `folder` to `modules`,
// without entering bundles; a folder whose resolved path is in `visited` is
// not walked again (WalkPluginFolder).
void CollectVST3Modules(const std::string& folder, std::set<std::string>& visited,
                        std::vector<std::string>& modules);

// The loaded module at `path`, shared with every other holder of it; throws
// std::runtime_error "Couldn't load VST module for <path> : <reason>".
std::shared_ptr<VST3::Hosting::Module> LoadVST3Module(const std::string& path);

} // namespace PN
