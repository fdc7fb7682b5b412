#include "Support/FullFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

namespace {

// Between fork and _exit the child of a threaded program may only make system
// calls: everything it needs is prepared before the fork.
struct ChildPlan {
    const char* mountPoint;
    const char* options; // the tmpfs's, mode=0777 added
    int report;  // write end: the errno of the failed step, or nothing before "ready"
    int release; // read end: end of file when the parent is done
    bool ownUserNamespace;
    const char* uidMap; // "<uid> <uid> 1": the same user inside, so its files can be owned there
    const char* gidMap;
};

bool WriteAll(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text, strlen(text)) == ssize_t(strlen(text));
    close(fd);
    return written;
}

[[noreturn]] void RunChild(const ChildPlan& plan)
{
    // Holding the parent's descriptors would keep its pipes open, this one's
    // write end included: keep only the two of the plan.
    const unsigned low = unsigned(std::min(plan.report, plan.release));
    const unsigned high = unsigned(std::max(plan.report, plan.release));
    if (low > 3)
        close_range(3, low - 1, 0);
    if (high > low + 1)
        close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);
    auto fail = [&](int step) {
        const int report[2] = {step, errno};
        (void)!write(plan.report, report, sizeof report);
        _exit(1);
    };
    const int flags = CLONE_NEWNS | (plan.ownUserNamespace ? CLONE_NEWUSER : 0);
    if (unshare(flags) != 0)
        fail(1);
    if (plan.ownUserNamespace && (!WriteAll("/proc/self/setgroups", "deny") ||
                                  !WriteAll("/proc/self/uid_map", plan.uidMap) ||
                                  !WriteAll("/proc/self/gid_map", plan.gidMap)))
        fail(4);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(2);
    // With one inode the root directory takes it: nothing more can be created.
    if (mount("pn-full", plan.mountPoint, "tmpfs", MS_NOSUID | MS_NODEV, plan.options) != 0)
        fail(3);
    const int ready[2] = {0, 0};
    (void)!write(plan.report, ready, sizeof ready);
    char byte;
    while (read(plan.release, &byte, 1) != 0 && errno == EINTR) {
    }
    _exit(0);
}

} // namespace

FullFolder::FullFolder(const char* options)
{
    const std::string mountOptions = std::string(options) + ",mode=0777";
    char folder[] = "/tmp/pn-full-XXXXXX";
    if (!mkdtemp(folder)) {
        why_ = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    mountPoint_ = folder;
    const bool root = geteuid() == 0;
    int report[2], release[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
        why_ = std::string("pipe: ") + strerror(errno);
        return;
    }
    const std::string uidMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
    const std::string gidMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
    const ChildPlan plan{mountPoint_.c_str(), mountOptions.c_str(), report[1], release[0],
                         !root,               uidMap.c_str(),       gidMap.c_str()};
    child_ = fork();
    if (child_ == 0)
        RunChild(plan);
    close(report[1]);
    close(release[0]);
    release_ = release[1];
    if (child_ < 0) {
        why_ = std::string("fork: ") + strerror(errno);
        close(report[0]);
        return;
    }
    int answer[2] = {-1, 0};
    ssize_t got;
    do
        got = read(report[0], answer, sizeof answer);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != sizeof answer || answer[0] != 0) {
        static const char* const steps[] = {"", "unshare", "making / private", "mounting a tmpfs",
                                            "mapping the user"};
        why_ = got == sizeof answer && answer[0] > 0 && answer[0] < 5
                   ? std::string(steps[answer[0]]) + ": " + strerror(answer[1])
                   : std::string("the mounting child ended early");
        return;
    }
    path_ = "/proc/" + std::to_string(child_) + "/root" + mountPoint_;
}

FullFolder::~FullFolder()
{
    if (release_ >= 0)
        close(release_);
    if (child_ > 0) {
        int status;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!mountPoint_.empty())
        rmdir(mountPoint_.c_str());
}

} // namespace PNTest
