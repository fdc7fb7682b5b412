#pragma once
// Finding VST2 libraries on disk, the component list offered to the scripts,
// and telling which processor architectures a plug-in file holds.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "PluginInterface/PluginRecipe.h"

namespace PN {

// The VST2 folders in walk order: the entries of the colon-separated VST_PATH,
// then $HOME/.vst, /usr/local/lib/vst, /usr/lib/vst and /usr/lib/lxvst.
std::vector<std::string> VST2SearchFolders();

// The component list's entry for one plug-in file: kind 1, the file name as
// member id, `manufacturer` ("VST" or "VST3"), the name without extension, and
// the manufacturer, ": " and that name as the component name.
ComponentDesc PluginFileComponent(const std::string& path, const std::string& manufacturer);

// What a walk of plug-in folders does with one entry.
enum class PluginFolderEntry { Skip, Take, Enter };

// The one walk below plug-in folders, shared by the VST2 and VST3 searches.
// Each real folder (by its resolved path, kept in `walked`) is entered once,
// so that links to a folder already walked, and cycles of links, add nothing
// and end. `classify` gets each entry's path and whether it is a folder
// (links followed): Take appends the path to `found`, Enter walks it. A
// missing or unreadable folder adds nothing.
void WalkPluginFolder(const std::string& folder, std::set<std::string>& walked,
                      const std::function<PluginFolderEntry(const std::string& path, bool isDirectory)>& classify,
                      std::vector<std::string>& found);

// One search: the folders walked so far (by real path, so that links to a
// folder already walked, and cycles of links, are walked once) and the result.
struct VST2FolderWalk {
    std::set<std::string> walked;
    std::vector<ComponentDesc> components;
};

// Walks one folder recursively: every *.so (any case) that is not a folder
// becomes a component, in the order the file system lists them.
void AddVST2Folder(const std::string& folder, VST2FolderWalk& walk);

// Every VST2 library below the given folders, and below VST2SearchFolders().
std::vector<ComponentDesc> FindVST2Components(const std::vector<std::string>& folders);
std::vector<ComponentDesc> GetVST2SearchFolders();

// The VST2 components in walk order, then the VST3 ones in path order. Loads nothing.
std::vector<ComponentDesc> ListEffectComponents();

// Clears both flags and sets them from an ELF library (its machine) or a
// bundle (its Contents/x86_64-linux and Contents/aarch64-linux folders); false
// when the file says neither way. Never throws.
bool GetPluginArchitectures(const std::string& path, bool* hasX64, bool* hasArm64);

} // namespace PN
