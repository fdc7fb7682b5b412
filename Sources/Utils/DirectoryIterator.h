#pragma once
// Lists one folder, entry by entry, in the order the system gives ("." and ".."
// never appear).
//
//   PN::DirectoryIterator it(folder);
//   std::string path; bool isDir;
//   while (it.Next(path, isDir)) …

#include <memory>
#include <string>

namespace PN {

class DirectoryIterator {
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be listed.
    explicit DirectoryIterator(const std::string& folder);
    ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // False at the end; else the entry's full path and whether it is a folder
    // (links followed), and moves on.
    bool Next(std::string& path, bool& isDirectory);
    // The same; `isAlias` (an entry to be replaced by its target) is always false here.
    bool Next(std::string& path, bool& isDirectory, bool& isAlias);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
