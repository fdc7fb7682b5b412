/*
 * Steps through one folder's entries with std::filesystem and hands out each entry's path built on
 * the folder string the caller gave.
 */
#include "Utils/DirectoryIterator.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace PN {

struct DirectoryIterator::Impl {
    std::string folder;
    fs::directory_iterator it;
};

DirectoryIterator::DirectoryIterator(const std::string& folder)
    : impl_(new Impl{folder, fs::directory_iterator(fs::path(folder))})
{
}

DirectoryIterator::~DirectoryIterator() = default;

bool DirectoryIterator::Next(std::string& path, bool& isDirectory)
{
    if (impl_->it == fs::directory_iterator())
        return false;
    // A reference into the iterator, so path and isDirectory must be filled before increment moves
    // it on.
    const fs::directory_entry& entry = *impl_->it;
    path = (fs::path(impl_->folder) / entry.path().filename()).string();
    std::error_code error; // a dangling link is simply not a folder
    isDirectory = entry.is_directory(error);
    impl_->it.increment(error);
    // A failed step still delivers this entry; the next call returns false.
    if (error)
        impl_->it = fs::directory_iterator();
    return true;
}

bool DirectoryIterator::Next(std::string& path, bool& isDirectory, bool& isAlias)
{
    isAlias = false;
    return Next(path, isDirectory);
}

} // namespace PN
