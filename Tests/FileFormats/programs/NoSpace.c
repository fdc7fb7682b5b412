/* Preloaded into a saving process to make its disk "full": writes to files
   under $PN_NOSPACE_DIR fail with ENOSPC once $PN_NOSPACE_BUDGET bytes have
   been written there in all. Other files (standard output, logs) are left
   alone, so the process can still say what went wrong. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long long spent;

/* The bytes of this write that still fit, or -1 when the file is not watched. */
static long long Allowance(int fd, size_t wanted)
{
    const char* folder = getenv("PN_NOSPACE_DIR");
    const char* budgetText = getenv("PN_NOSPACE_BUDGET");
    if (!folder || !budgetText)
        return -1;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return -1;
    target[length] = 0;
    if (strncmp(target, folder, strlen(folder)) != 0)
        return -1;
    const long long left = atoll(budgetText) - spent;
    if (left <= 0)
        return 0;
    return (long long)wanted < left ? (long long)wanted : left;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t size)
{
    const long long allowed = Allowance(fd, size);
    if (allowed == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = NEXT(write)(fd, data, allowed < 0 ? size : (size_t)allowed);
    if (allowed >= 0 && done > 0)
        spent += done;
    return done;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    const long long allowed = Allowance(fd, size);
    if (allowed == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = NEXT(pwrite64)(fd, data, allowed < 0 ? size : (size_t)allowed, offset);
    if (allowed >= 0 && done > 0)
        spent += done;
    return done;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return pwrite64(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    if (Allowance(fd, 1) == 0) {
        errno = ENOSPC;
        return -1;
    }
    /* Whole vectors are rare in the writers: one part at a time is enough. */
    return count > 0 ? write(fd, parts[0].iov_base, parts[0].iov_len) : 0;
}

/* A full disk also refuses to reserve room, which is how a saving process
   asks whether the disk is full. */
int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    if (Allowance(fd, 1) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(fallocate64)(fd, mode, offset, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    return fallocate64(fd, mode, offset, length);
}

/* Copies made in the kernel fill the disk as writes do. */
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size, unsigned int flags)
{
    const long long allowed = Allowance(out, size);
    if (allowed == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done =
        NEXT(copy_file_range)(in, inOffset, out, outOffset, allowed < 0 ? size : (size_t)allowed, flags);
    if (allowed >= 0 && done > 0)
        spent += done;
    return done;
}
