#pragma once
// A counting allocator for the calling thread, as the real-time trigger's tests
// use it: every malloc (operator new goes through it) made while tCounting is set
// is counted. Sanitizers own these symbols themselves, so it is left out under
// them. Include it in one file of a test program only.

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define PN_COUNTING_ALLOCATOR 1
#include <cstddef>
#include <cstdlib> // declared before the replacements below
namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
} // namespace
extern "C" {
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
}
#endif
