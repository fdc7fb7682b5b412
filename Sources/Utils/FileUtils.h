#pragma once
// Path text and file-system questions. Paths are UTF-8 std::strings throughout;
// "/" separates components, and the text helpers also accept "\\" where a path may
// come from a Windows machine (names in saved documents, plug-in folders).

#include <cstdint>
#include <string>

namespace PN {

// The parent folder ("/a/b.wav" gives "/a").
std::string ParentPath(const std::string& path);
// The last component ("/a/b.wav" gives "b.wav").
std::string PathFileName(const std::string& path);
// The text after the last "." of the last component, lower-cased; empty when the
// component has no "." or only a leading one (".hidden").
std::string LowercaseExtension(const std::string& path);
// The path without the last component's "." and extension, by the same rule.
std::string PathWithoutExtension(const std::string& path);
bool IsAbsolutePath(const std::string& path);
// The path from the root: a relative one joined to the current folder, its
// "." components and doubled separators dropped (".." stays: a link may come
// before it). Absolute paths come back as given; empty when the current
// folder cannot be read.
std::string AbsolutePath(const std::string& path);

// The path itself when nothing is there, else the first free "stem 2.ext",
// "stem 3.ext" … up to 999; empty when all of those exist. Only the name is
// chosen: a caller that must not meet another file creates it with O_EXCL.
std::string UniquePath(const std::string& path);
// The name of a temporary file next to `path`: ".tmp" before the extension
// ("song.wav" gives "song.tmp.wav", "song" gives "song.tmp"). Not made unique.
std::string TempSiblingPath(const std::string& path);

// Deletes a folder and everything in it; throws std::filesystem::filesystem_error.
void RemoveAllFiles(const std::string& folder);

std::string CurrentDirectory();
// Creates one folder (not its parents); throws SystemError "MakeDir, mkdir".
void MakeDir(const std::string& path);
bool IsReadable(const std::string& path);
// Sets the file's length; throws std::filesystem::filesystem_error.
void ResizeFile(const std::string& path, uint64_t size);

// Whole transfers through a descriptor, the one place that retries on EINTR.
// `what` names the file (or the operation on it) in the SystemError thrown on
// failure, as "<what>, read" or "<what>, write". An `offset` of -1 uses and
// moves the descriptor's position; any other reads or writes there (pread,
// pwrite) and leaves the position alone.
//
// Reads until `size` bytes have come or the file ends; returns the count, short
// only at the end of the file.
size_t ReadFully(int fd, void* data, size_t size, const std::string& what, int64_t offset = -1);
// Writes every byte; a write that makes no progress is ENOSPC.
void WriteFully(int fd, const void* data, size_t size, const std::string& what, int64_t offset = -1);
// Copies from `from`'s position to its end onto `to` at its position; returns
// the bytes copied.
uint64_t CopyFileContents(int from, int to, const std::string& what);

// stat-based questions; false when stat fails.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Size in bytes; throws SystemError "FileSize, stat" when stat fails.
int64_t FileSize(const std::string& path);

} // namespace PN
