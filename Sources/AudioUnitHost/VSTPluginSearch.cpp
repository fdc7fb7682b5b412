/*
 * Builds the list of installed plug-in components by walking folders on disk, and tells from a
 * library's header or a bundle's subfolders which processors it supports. A search passes its
 * folders to WalkPluginFolder, which collects matching paths, and PluginFileComponent turns each
 * path into a record. One VST2FolderWalk is carried through all the folders of a VST2 search, so
 * overlapping roots are listed once. The architecture check shares no state with the search.
 */
#include "AudioUnitHost/VSTPluginSearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AudioUnitHost/VST3ModuleSearch.h"
#include "Utils/DirectoryIterator.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"

namespace PN {

std::vector<std::string> VST2SearchFolders()
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("VST_PATH")) {
        const std::string text = list;
        std::size_t start = 0;
        // The bound includes text.size() because the last piece moves start to one past it, which
        // ends the loop. For "/a::/b" (size 6) the colons at 2 and 3 give "/a" and an empty piece
        // that is dropped, then the missing colon is clamped to 6, giving "/b", and start becomes
        // 7.
        while (start <= text.size()) {
            const std::size_t colon = std::min(text.find(':', start), text.size());
            if (colon > start)
                folders.push_back(text.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // An unset or empty HOME is passed over, since it would otherwise name "/.vst" at the file
    // system root.
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.vst");
    folders.push_back("/usr/local/lib/vst");
    folders.push_back("/usr/lib/vst");
    folders.push_back("/usr/lib/lxvst");
    return folders;
}

ComponentDesc PluginFileComponent(const std::string& path, const std::string& manufacturer)
{
    ComponentDesc component;
    component.kind = 1;
    component.path = path;
    component.memberId = PathFileName(path);
    component.manufacturer = manufacturer;
    // For "/usr/lib/vst/Echo.so" from "VST" the member id is "Echo.so", the name "Echo" and the
    // component name "VST: Echo".
    component.name = PathWithoutExtension(component.memberId);
    component.componentName = manufacturer + ": " + component.name;
    return component;
}

void WalkPluginFolder(const std::string& folder, std::set<std::string>& walked,
                      const std::function<PluginFolderEntry(const std::string& path, bool isDirectory)>& classify,
                      std::vector<std::string>& found)
{
    std::string text = folder;
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    char* real = realpath(text.c_str(), nullptr);
    if (!real)
        return; // missing or unreadable: skipped without a word
    // The resolved path is recorded before the folder is listed, so a link further down that leads
    // back here finds it in the set and the recursion ends.
    const bool fresh = walked.insert(real).second;
    std::free(real);
    if (!fresh || !IsDirectory(text))
        return;
    // Each level of the recursion has its own try, so a failing subfolder ends only its own
    // listing; paths already taken stay in the result.
    try {
        DirectoryIterator entries(text);
        std::string path;
        bool isDirectory = false;
        while (entries.Next(path, isDirectory)) {
            switch (classify(path, isDirectory)) {
            case PluginFolderEntry::Take: found.push_back(path); break;
            case PluginFolderEntry::Enter: WalkPluginFolder(path, walked, classify, found); break;
            case PluginFolderEntry::Skip: break;
            }
        }
    } catch (const std::exception&) {
        // A folder that cannot be listed adds nothing; the search never fails.
    }
}

void AddVST2Folder(const std::string& folder, VST2FolderWalk& walk)
{
    std::vector<std::string> libraries;
    WalkPluginFolder(folder, walk.walked,
                     [](const std::string& path, bool isDirectory) {
                         // Folders are entered whatever their name, so one called "x.so" is walked
                         // and not taken as a library.
                         if (isDirectory)
                             return PluginFolderEntry::Enter;
                         return LowercaseExtension(path) == "so" ? PluginFolderEntry::Take : PluginFolderEntry::Skip;
                     },
                     libraries);
    for (const std::string& path : libraries)
        walk.components.push_back(PluginFileComponent(path, "VST"));
}

std::vector<ComponentDesc> FindVST2Components(const std::vector<std::string>& folders)
{
    VST2FolderWalk walk;
    for (const std::string& folder : folders)
        AddVST2Folder(folder, walk);
    // A member of a local is not moved implicitly on return; without std::move the whole list
    // would be copied.
    return std::move(walk.components);
}

std::vector<ComponentDesc> GetVST2SearchFolders()
{
    return FindVST2Components(VST2SearchFolders());
}

std::vector<ComponentDesc> ListEffectComponents()
{
    std::vector<ComponentDesc> components = GetVST2SearchFolders();
    std::vector<ComponentDesc> vst3 = GetVST3SearchFolders();
    components.insert(components.end(), std::make_move_iterator(vst3.begin()), std::make_move_iterator(vst3.end()));
    return components;
}

namespace {

// Compared after the file's byte order is resolved: bytes 3E 00 in a little-endian file and 00 3E
// in a big-endian one both give 62.
constexpr std::uint16_t kMachineX86_64 = 62;
constexpr std::uint16_t kMachineAArch64 = 183;

bool ReadELFMachine(const std::string& path, std::uint16_t* machine)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FDHandle handle(fd);
    unsigned char header[20];
    std::size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so it repeats until all 20 are
    // in; a file that ends sooner is refused.
    while (got < sizeof header) {
        const ssize_t n = read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7f escape.
    if (std::memcmp(header, "\x7f" "ELF", 4) != 0)
        return false;
    // e_machine sits at byte 18 in the file's own byte order (EI_DATA, byte 5).
    if (header[5] == 1)
        *machine = static_cast<std::uint16_t>(header[18] | header[19] << 8);
    else if (header[5] == 2)
        *machine = static_cast<std::uint16_t>(header[18] << 8 | header[19]);
    else
        return false;
    return true;
}

} // namespace

// True does not promise a set flag: an ELF library for another processor, or a bundle whose
// Contents has neither folder, returns true with both false.
bool GetPluginArchitectures(const std::string& path, bool* hasX64, bool* hasArm64)
{
    *hasX64 = false;
    *hasArm64 = false;
    if (IsDirectory(path)) {
        const std::string contents = path + "/Contents";
        if (!IsDirectory(contents))
            return false;
        bool found = false;
        try {
            DirectoryIterator entries(contents);
            std::string entry;
            bool isDirectory = false;
            while (entries.Next(entry, isDirectory)) {
                if (!isDirectory)
                    continue;
                const std::string name = PathFileName(entry);
                if (name == "x86_64-linux")
                    *hasX64 = found = true;
                else if (name == "aarch64-linux")
                    *hasArm64 = found = true;
            }
        } catch (const std::exception&) {
            // A listing that breaks off still counts as an answer if a known folder was seen
            // before, and the flags set so far stay.
            return found;
        }
        return true;
    }
    std::uint16_t machine = 0;
    if (!ReadELFMachine(path, &machine))
        return false;
    *hasX64 = machine == kMachineX86_64;
    *hasArm64 = machine == kMachineAArch64;
    return true;
}

} // namespace PN
