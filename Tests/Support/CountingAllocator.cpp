/*
 * Replaces the C library's allocation and mutex lock functions with versions that count and then
 * pass the call on. Counting is switched per thread by a CountAllocations object, so other
 * threads' work does not disturb the result. Without PN_COUNTING_ALLOCATOR the class remains but
 * reports zeros.
 */
#include "Support/CountingAllocator.h"

#ifdef PN_COUNTING_ALLOCATOR

#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
thread_local long tLocks = 0;
} // namespace

extern "C" {
// The C library's own entry points: calling malloc from the replacement would recurse. free is not
// replaced, since the blocks still come from the library's heap.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size)
{
    if (tCounting)
        ++tAllocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    if (tCounting)
        ++tAllocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    if (tCounting)
        ++tAllocations;
    // Counts one per call, even if the block shrinks or stays in place.
    return __libc_realloc(block, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    if (tCounting)
        ++tAllocations;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (tCounting)
        ++tAllocations;
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12; // ENOMEM
}
using MutexCall = int (*)(pthread_mutex_t*);
static MutexCall RealMutexCall(MutexCall& slot, const char* name)
{
    // RTLD_NEXT finds the definition after this one, the real function; the slot keeps it for
    // later calls.
    if (!slot)
        slot = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, name));
    return slot;
}
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static MutexCall real;
    if (tCounting)
        ++tLocks;
    return RealMutexCall(real, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static MutexCall real;
    if (tCounting)
        ++tLocks;
    return RealMutexCall(real, "pthread_mutex_trylock")(mutex);
}
}

namespace PNTest {

CountAllocations::CountAllocations()
{
    // Zeroed on entry only, so the counts remain readable until this thread's next
    // CountAllocations.
    tAllocations = tLocks = 0;
    tCounting = true;
}

CountAllocations::~CountAllocations() { tCounting = false; }

long CountAllocations::Allocations() const { return tAllocations; }
long CountAllocations::Locks() const { return tLocks; }

} // namespace PNTest

#else

namespace PNTest {
CountAllocations::CountAllocations() = default;
CountAllocations::~CountAllocations() = default;
long CountAllocations::Allocations() const { return 0; }
long CountAllocations::Locks() const { return 0; }
} // namespace PNTest

#endif
