#pragma once
// Marks a function that runs on an audio thread: it must neither allocate nor
// lock nor block. The tests drive these under a counting allocator.
#define PN_RT_ENTRY
