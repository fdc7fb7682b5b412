/*
 * Converts markers to Scheme pairs and lists and reads them back; a list goes through the vector
 * conversion, and the Markers constructor then sorts the result.
 */
#include "MetaData/MarkersSCM.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

namespace PN {

SCM ToSCM(const Marker& marker)
{
    return scm_cons(ToSCM(int64_t(marker.Position())), ToSCM(marker.Name()));
}

SCM ToSCM(const Markers& markers)
{
    AssertGuileMode();
    SCM list = SCM_EOL;
    // Walks from the last marker because cons adds at the front, which keeps the list in position
    // order.
    for (int i = markers.Size(); i-- > 0;)
        list = scm_cons(ToSCM(markers.At(i)), list);
    return list;
}

Marker FromSCMHelper<Marker>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (!scm_is_pair(value))
        scm_wrong_type_arg_msg("car", int(position), value, "pair");
    SCM head = scm_car(value), tail = scm_cdr(value);
    // For (100 . "a") the tail is the name itself; for (100 "a") it is a list whose first element
    // is the name.
    SCM name = scm_is_pair(tail) ? scm_car(tail) : tail;
    // Both parts are converted before the marker (which owns a text) exists.
    const int64_t at = FromSCM<int64_t>(head, position, caller);
    if (!scm_is_string(name))
        scm_wrong_type_arg_msg(caller, int(position), name, "string");
    return Marker(at, FromSCM<std::string>(name, position, caller));
}

Markers FromSCMHelper<Markers>::Impl(SCM value, unsigned long position, const char* caller)
{
    return Markers(FromSCM<std::vector<Marker>>(value, position, caller), false);
}

} // namespace PN
