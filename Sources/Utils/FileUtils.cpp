#include "Utils/FileUtils.h"

#include "Utils/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <fcntl.h>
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

std::string AbsolutePath(const std::string& path)
{
    if (IsAbsolutePath(path))
        return path;
    const std::string folder = CurrentDirectory();
    if (folder.empty() || path.empty())
        return folder;
    std::string result = folder;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (result.back() != '/')
                result += '/';
            result += part;
        }
        start = slash + 1;
    }
    // "dir/" names the folder itself and keeps saying so.
    if (path.back() == '/' && result.back() != '/')
        result += '/';
    return result;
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

namespace {

// Copies `length` bytes at `in` of `from` to `out` of `to` in the kernel where
// it can, through a buffer where it cannot (another file system, a kernel
// without the call); false when `from` ended first.
bool CopyExtent(int from, off_t in, int to, off_t out, uint64_t length, const std::string& what)
{
    bool inKernel = true;
    std::vector<char> buffer;
    while (length > 0) {
        if (inKernel) {
            const ssize_t moved = copy_file_range(from, &in, to, &out, size_t(std::min<uint64_t>(length, 1 << 30)), 0);
            if (moved > 0) {
                length -= uint64_t(moved);
                continue;
            }
            if (moved == 0)
                return false;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                throw SystemError(what + ", copy", errno);
            inKernel = false;
            buffer.resize(1 << 20);
        }
        const size_t got = ReadFully(from, buffer.data(), size_t(std::min<uint64_t>(length, buffer.size())), what, in);
        WriteFully(to, buffer.data(), got, what, out);
        if (got == 0)
            return false;
        in += off_t(got);
        out += off_t(got);
        length -= got;
    }
    return true;
}

} // namespace

uint64_t CopyFileContents(int from, int to, const std::string& what)
{
    const off_t start = lseek(from, 0, SEEK_CUR), target = lseek(to, 0, SEEK_CUR);
    struct stat st;
    if (start < 0 || target < 0 || fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Not a file one can seek in: a plain copy to the end.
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
    // The data regions of the source are copied and its holes left as holes
    // (they read as zeros either way): a sparse or partly written file of
    // gigabytes is not written out in full.
    const off_t end = st.st_size;
    off_t position = start;
    while (position < end) {
        off_t data = lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                throw SystemError(what + ", seek", errno);
            data = end; // only a hole is left
        }
        off_t hole = data < end ? lseek(from, data, SEEK_HOLE) : end;
        if (hole < 0)
            throw SystemError(what + ", seek", errno);
        hole = std::min(hole, end);
        if (data < hole && !CopyExtent(from, data, to, target + (data - start), uint64_t(hole - data), what)) {
            position = end; // the file shrank under us; keep what came
            break;
        }
        position = hole;
    }
    // A hole at the end gives the copy its length.
    const off_t copyEnd = target + (end - start);
    struct stat out;
    if (fstat(to, &out) != 0)
        throw SystemError(what + ", stat", errno);
    if (out.st_size < copyEnd && ftruncate(to, copyEnd) != 0)
        throw SystemError(what + ", truncate", errno);
    lseek(from, end, SEEK_SET);
    lseek(to, copyEnd, SEEK_SET);
    return uint64_t(end - start);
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
