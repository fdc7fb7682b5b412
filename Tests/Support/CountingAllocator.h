#pragma once
// Counts, on the calling thread, every heap allocation (malloc and its kin;
// operator new goes through malloc) and every mutex lock made while a
// CountAllocations lives: the check that a real-time entry point allocates
// nothing and takes no lock. Linking this replaces malloc for the whole test
// program, so only the programs that use it carry it. Sanitizers own malloc
// and pthread_mutex_lock themselves: there the counter is not built and the
// tests that need it skip.

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define PN_COUNTING_ALLOCATOR 1
#endif

namespace PNTest {

// Counting starts when the object is made and stops when it goes; scopes do
// not nest.
class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    long Allocations() const;
    long Locks() const;
};

} // namespace PNTest
