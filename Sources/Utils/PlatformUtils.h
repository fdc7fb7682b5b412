#pragma once
// Where the program lives, what machine it runs on, and the hooks that other
// platforms need around units of work (empty here).

#include <cstddef>
#include <string>
#include <vector>

namespace PN {

// The folder of the running executable (from /proc/self/exe); an executable in
// a folder named exactly "bin" gets "<that folder>/..". Computed once.
std::string ProgramDirectory();
// "<ProgramDirectory>/scm" when that is a folder, else ProgramDirectory().
std::string ScmDirectory();

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; made (mode 0700) when missing. Throws WindowsError
// "AppSupportFolder(), mkdir" when it cannot be made.
std::string AppSupportFolder();

// The machine's architecture: "x86", "x86_64", "arm64" or "unknown".
std::string ProcessorArchitecture();
// The architecture this program is built for.
std::string BuildArchitecture();

// The first IPv4 address of the machine other than "127.0.0.1", in the order the
// system lists interfaces; empty when there is none.
std::string LocalIPv4Address();

// Hooks placed around thread bodies, callbacks and long tasks; they do nothing here.
class PlatformScope {
public:
    PlatformScope() {}
    ~PlatformScope() {}
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;
};
inline void PlatformHook() {}

// Memory regions an audio-thread object would ask the system to keep resident;
// nothing is added on this platform.
struct PlatformMemoryRegion {
    const void* address;
    size_t size;
};
using PlatformMemoryRegions = std::vector<PlatformMemoryRegion>;
inline void PlatformMemoryHint(PlatformMemoryRegions&, const void*, size_t) {}

// The rules behind ProgramDirectory and ScmDirectory and LocalIPv4Address, for
// a given executable path, program folder and address list.
std::string ProgramDirectoryFor(const std::string& executablePath);
std::string ScmDirectoryFor(const std::string& programDirectory);
std::string ArchitectureForMachine(const std::string& unameMachine);
std::string FirstNonLoopbackAddress(const std::vector<std::string>& addresses);

} // namespace PN
