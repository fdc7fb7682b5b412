#pragma once
// A folder on a file system with no room left, for the paths that must meet
// ENOSPC for real. Mounting one takes privileges, so a child process mounts a
// one-inode tmpfs in a mount namespace of its own (with a user namespace of
// its own when not run as root): nothing shows in the machine's mounts and
// nothing outlives the test. The test reaches the folder through
// /proc/<child>/root.

#include <string>
#include <sys/types.h>

namespace PNTest {

class FullFolder {
public:
    // The tmpfs's mount options: by default no room at all (one inode, so
    // not even a file can be made); "size=1m" is a disk that fills up as it
    // is written.
    explicit FullFolder(const char* options = "size=64k,nr_inodes=1");
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // Empty when no such folder could be made; Why() then says what failed.
    const std::string& Path() const { return path_; }
    const std::string& Why() const { return why_; }

private:
    std::string mountPoint_;
    std::string path_;
    std::string why_;
    pid_t child_ = -1;
    int release_ = -1;
};

} // namespace PNTest
