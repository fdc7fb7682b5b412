#include "SoundFile/ScramblingSCM.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

namespace PN {

SCM ToSCM(const Scrambling& scrambling)
{
    AssertGuileMode();
    SCM list = SCM_EOL;
    const auto& ranges = scrambling.Ranges();
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        list = scm_cons(scm_cons(scm_from_int64(it->begin), scm_from_int64(it->end)), list);
    return list;
}

Scrambling FromSCMHelper<Scrambling>::Impl(SCM s, unsigned long position, const char* caller)
{
    AssertGuileMode();
    Scrambling result;
    // A Scheme error leaves by a non-local exit that skips destructors.
    detail::UnwindCleanup cleanup(detail::DestroyObject<Scrambling>, &result);
    detail::ForEachInList(s, position, caller, [&](SCM item) {
        const auto [begin, end] = FromSCM<std::pair<SampleTime, SampleTime>>(item, position, caller);
        // Reversed pairs would only be reported by Add; a script's list drops them like empty ones.
        if (end > begin)
            result.Add({begin, end});
    });
    return result;
}

} // namespace PN
