/*
 * Answers questions about the running system: where the program and its data live, which
 * architecture is in use and which IPv4 address the machine has. The functions that query the
 * system pass what they find to small helpers that decide from their arguments, except that the
 * script folder helper also looks at the disk.
 */
#include "Utils/PlatformUtils.h"

#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace PN {

std::string ProgramDirectoryFor(const std::string& executablePath)
{
    std::string folder = ParentPath(executablePath);
    // An executable in /opt/app/bin gives /opt/app/bin/.., left unresolved.
    if (PathFileName(folder) == "bin")
        folder += "/..";
    return folder;
}

std::string ScmDirectoryFor(const std::string& programDirectory)
{
    const std::string scm = programDirectory + "/scm";
    return IsDirectory(scm) ? scm : programDirectory;
}

std::string ArchitectureForMachine(const std::string& machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return "x86_64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "x86";
    if (machine == "aarch64" || machine == "arm64" || machine == "aarch64_be")
        return "arm64";
    return "unknown";
}

std::string FirstNonLoopbackAddress(const std::vector<std::string>& addresses)
{
    for (const auto& address : addresses)
        if (address != "127.0.0.1")
            return address;
    return {};
}

std::string ProgramDirectory()
{
    // The link is read once, on the first call, and the result serves the rest of the process.
    static const std::string folder = [] {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return PN::ProgramDirectoryFor(error ? std::string() : exe.string());
    }();
    return folder;
}

std::string ScmDirectory()
{
    return PN::ScmDirectoryFor(ProgramDirectory());
}

std::string AppSupportFolder()
{
    std::string folder;
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (const char* data = getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        folder = data;
    } else {
        std::string home;
        // An empty HOME counts as unset and leads to the password database.
        if (const char* env = getenv("HOME"); env && *env) {
            home = env;
        } else {
            struct passwd entry, *found = nullptr;
            char buffer[4096];
            // getpwuid_r also returns 0 when the user has no entry, so the found pointer needs its
            // own test.
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
                home = found->pw_dir;
        }
        if (home.empty())
            throw WindowsError("AppSupportFolder(), mkdir", ENOENT);
        folder = home + "/.local/share";
    }
    // The size test keeps a bare "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!IsDirectory(folder)) {
        // Like `mkdir -p`, with the mode the XDG rules ask for the folders made.
        for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            const std::string part = folder.substr(0, slash);
            // EEXIST is normal for parents, but a plain file of that name gives it too, hence the
            // directory check after the loop.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                throw WindowsError("AppSupportFolder(), mkdir");
            if (slash == std::string::npos)
                break;
        }
        if (!IsDirectory(folder))
            throw WindowsError("AppSupportFolder(), mkdir", ENOTDIR);
    }
    return folder;
}

std::string ProcessorArchitecture()
{
    utsname name;
    if (uname(&name) != 0)
        return "unknown";
    // This is the kernel's machine, which can differ from BuildArchitecture(): a 32-bit x86 build
    // on a 64-bit kernel normally sees "x86_64" here and "x86" there.
    return PN::ArchitectureForMachine(name.machine);
}

std::string BuildArchitecture()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

std::string LocalIPv4Address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must precede reading
        // the family.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return PN::FirstNonLoopbackAddress(addresses);
}

} // namespace PN
