// The Scheme list form of a selection: (((b . e) …) …), one list per channel.

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/MCEnsemble.h"

#include <libguile.h>

namespace PN {

SCM ToSCM(const MCEnsemble& selection)
{
    AssertGuileMode();
    SCM channels = SCM_EOL;
    // Consing adds at the front, so both loops run backwards and the lists come out in order
    // without a reversal. The condition tests i before lowering it: two channels give 1, then 0,
    // and no channels give the empty list.
    for (int i = selection.ChannelCount(); i-- > 0;) {
        const auto& ranges = selection.Channel(i).Ranges();
        SCM list = SCM_EOL;
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
            list = scm_cons(scm_cons(scm_from_int64(it->begin), scm_from_int64(it->end)), list);
        channels = scm_cons(list, channels);
    }
    return channels;
}

MCEnsemble FromSCMHelper<MCEnsemble>::Impl(SCM s, unsigned long position, const char* caller)
{
    AssertGuileMode();
    MCEnsemble result;
    // A Guile error leaves by a non-local exit that runs no C++ destructors, so each container is
    // registered for destruction before the list walk can raise one.
    detail::UnwindCleanup cleanup(detail::DestroyObject<MCEnsemble>, &result);
    std::vector<Range> ranges;
    detail::UnwindCleanup cleanupRanges(detail::DestroyObject<std::vector<Range>>, &ranges);
    // Every refusal names the caller's procedure and argument.
    detail::ForEachInList(s, position, caller, [&](SCM channel) {
        ranges.clear();
        detail::ForEachInList(channel, position, caller, [&](SCM item) {
            const auto [begin, end] = FromSCM<std::pair<SampleTime, SampleTime>>(item, position, caller);
            ranges.push_back({begin, end});
        });
        // A channel is added even for an empty list, so (((0 . 100)) ()) yields two channels, the
        // second empty.
        result.SetChannelCount(result.ChannelCount() + 1);
        result.Channel(result.ChannelCount() - 1) = Ensemble::FromRanges(ranges);
    });
    return result;
}

} // namespace PN
