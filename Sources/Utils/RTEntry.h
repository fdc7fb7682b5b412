#pragma once
// PN_RT_ENTRY marks a function that an audio thread calls: it must not
// allocate, take a lock that a non-real-time thread may hold, wait or make a
// system call that blocks. The mark is for readers and reviews (it expands to
// nothing); the tests that drive a marked function check the claim under the
// counting allocator of the test support (Support/CountingAllocator.h).

#define PN_RT_ENTRY
