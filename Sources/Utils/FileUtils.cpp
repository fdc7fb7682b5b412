#include "Utils/FileUtils.h"

#include "Utils/SystemError.h"

#include <cerrno>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace PN {

namespace fs = std::filesystem;

namespace {

// Start of the last component: one past the last "/" or "\\".
size_t LastComponentStart(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

// Position of the extension's "." in the last component, npos when there is none
// (a leading "." names a hidden file, not an extension).
size_t ExtensionDot(const std::string& path)
{
    const size_t start = LastComponentStart(path);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start)
        return std::string::npos;
    return dot;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string ParentPath(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

std::string PathFileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

std::string LowercaseExtension(const std::string& path)
{
    const size_t dot = ExtensionDot(path);
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string PathWithoutExtension(const std::string& path)
{
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

bool IsAbsolutePath(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

std::string UniquePath(const std::string& path)
{
    // Anything at the path counts as taken, even a file we may not read or a
    // dangling link: a "free" name must never be one we would overwrite.
    if (!Exists(path))
        return path;
    const size_t dot = path.rfind('.');
    std::string stem = path, extension;
    if (dot != std::string::npos && dot >= LastComponentStart(path)) {
        stem = path.substr(0, dot);
        extension = path.substr(dot);
    }
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = stem + " " + std::to_string(n) + extension;
        if (!Exists(candidate))
            return candidate;
    }
    // Never a name that is taken: a caller that went on to create or rename
    // there would meet, or replace, someone's file.
    return {};
}

std::string TempSiblingPath(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < LastComponentStart(path))
        return path + ".tmp";
    return path.substr(0, dot) + ".tmp" + path.substr(dot);
}

void RemoveAllFiles(const std::string& folder)
{
    fs::remove_all(fs::path(folder));
}

std::string CurrentDirectory()
{
    std::error_code error;
    const fs::path current = fs::current_path(error);
    return error ? std::string() : current.string();
}

void MakeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) != 0)
        throw SystemError("MakeDir, mkdir");
}

bool IsReadable(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

void ResizeFile(const std::string& path, uint64_t size)
{
    fs::resize_file(fs::path(path), size);
}

size_t ReadFully(int fd, void* data, size_t size, const std::string& what, int64_t offset)
{
    auto* at = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = offset < 0 ? ::read(fd, at + done, size - done)
                                       : ::pread(fd, at + done, size - done, off_t(offset + int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SystemError(what + ", read");
        if (got == 0)
            break;
        done += size_t(got);
    }
    return done;
}

void WriteFully(int fd, const void* data, size_t size, const std::string& what, int64_t offset)
{
    const auto* at = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = offset < 0 ? ::write(fd, at + done, size - done)
                                       : ::pwrite(fd, at + done, size - done, off_t(offset + int64_t(done)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw SystemError(what + ", write", put < 0 ? errno : ENOSPC);
        done += size_t(put);
    }
}

uint64_t CopyFileContents(int from, int to, const std::string& what)
{
    std::vector<char> buffer(1 << 20);
    uint64_t copied = 0;
    for (;;) {
        const size_t got = ReadFully(from, buffer.data(), buffer.size(), what);
        WriteFully(to, buffer.data(), got, what);
        copied += got;
        if (got < buffer.size())
            return copied;
    }
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw SystemError("FileSize, stat");
    return static_cast<int64_t>(st.st_size);
}

} // namespace PN
