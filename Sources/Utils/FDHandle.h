#pragma once
// Owner of one file descriptor: closes it when destroyed. Move-only.

namespace PN {

class FDHandle {
public:
    FDHandle() = default;
    explicit FDHandle(int fd) : fd_(fd) {}
    // Opens with open(2); throws SystemError "FDHandle::FDHandle open()" on failure.
    FDHandle(const char* path, int flags, int mode = 0644);
    ~FDHandle();

    FDHandle(FDHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FDHandle& operator=(FDHandle&& other) noexcept;
    FDHandle(const FDHandle&) = delete;
    FDHandle& operator=(const FDHandle&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Reports an assertion when not valid, and returns the descriptor anyway.
    int FD() const;
    // Gives up ownership without closing.
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

} // namespace PN
