#pragma once
// The Scheme form of a scrambling: a proper list of (begin . end) pairs in list
// order, ((0 . 10) (20 . 30)). Both directions need Guile mode.

#include "SoundFile/Scrambling.h"
#include "Utils/GuileUtils/SCMFwd.h"

namespace PN {

SCM ToSCM(const Scrambling& scrambling);

// Reads pair by pair up to the first tail that is not a pair (so
// ((0 . 10) . 5) is one range) and rebuilds through Add, which drops empty
// ranges. A non-pair element raises the interpreter's wrong-type error.
template <>
struct FromSCMHelper<Scrambling> {
    static Scrambling Impl(SCM s, unsigned long position, const char* caller);
};

} // namespace PN
