#include "AudioUnitHost/VST3ModuleSearch.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "AudioUnitHost/VST3HostObjects.h"
#include "AudioUnitHost/VSTPluginSearch.h"
#include "Platform/VST3/Module.h"
#include "Utils/FileUtils.h"

namespace PN {

std::vector<std::string> VST3SearchFolders()
{
    std::vector<std::string> folders;
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.vst3");
    folders.push_back("/usr/lib/vst3");
    folders.push_back("/usr/local/lib/vst3");
    if (const char* extra = std::getenv("VST3_PATH")) {
        std::string list = extra;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t colon = std::min(list.find(':', start), list.size());
            if (colon > start)
                folders.push_back(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    return folders;
}

void CollectVST3Modules(const std::string& folder, std::set<std::string>& visited, std::vector<std::string>& modules)
{
    // A bundle is a folder too, but one module: it is taken, not entered.
    WalkPluginFolder(folder, visited,
                     [](const std::string& path, bool isDirectory) {
                         if (LowercaseExtension(path) == "vst3")
                             return PluginFolderEntry::Take;
                         return isDirectory ? PluginFolderEntry::Enter : PluginFolderEntry::Skip;
                     },
                     modules);
}

std::vector<ComponentDesc> FindVST3Components(const std::vector<std::string>& folders)
{
    std::set<std::string> visited;
    std::vector<std::string> modules;
    for (const std::string& folder : folders)
        CollectVST3Modules(folder, visited, modules);
    std::sort(modules.begin(), modules.end());
    std::vector<ComponentDesc> components;
    components.reserve(modules.size());
    for (const std::string& path : modules)
        components.push_back(PluginFileComponent(path, "VST3"));
    return components;
}

std::vector<ComponentDesc> GetVST3SearchFolders()
{
    return FindVST3Components(VST3SearchFolders());
}

namespace {
std::mutex cacheMutex; // guards the module cache and every module's unloading
} // namespace

std::shared_ptr<VST3::Hosting::Module> LoadVST3Module(const std::string& path)
{
    static auto* cache = [] {
        auto* map = new std::unordered_map<std::string, std::weak_ptr<VST3::Hosting::Module>>;
        map->max_load_factor(1.0f);
        return map;
    }();
    // Loading under the lock keeps two threads from loading one module twice.
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (auto module = (*cache)[path].lock())
        return module;
    std::string error;
    std::shared_ptr<VST3::Hosting::Module> module = VST3::Hosting::Module::create(path, error);
    if (!module)
        throw std::runtime_error("Couldn't load VST module for " + path + " : " + error);
    module->getFactory().setHostContext(GetVST3HostApplication());
    // The last holder's release unloads the module under the same lock, so that a
    // new load of the path never overlaps the old one's ModuleExit and dlclose.
    std::shared_ptr<VST3::Hosting::Module> shared(module.get(), [held = module](VST3::Hosting::Module*) mutable {
        std::lock_guard<std::mutex> unloadLock(cacheMutex);
        held.reset();
    });
    (*cache)[path] = shared;
    return shared;
}

} // namespace PN
