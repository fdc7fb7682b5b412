/*
 * Converts between thread priority classes and Scheme symbols by way of their names, with
 * QOSFromName and QOSName.
 */
#include "Utils/GuileUtils/ThreadQOSConversions.h"

#include "Utils/GuileUtils/Conversions.h"

#include <libguile.h>

namespace PN {

NewThreadQOS QOSFromSCM(SCM symbol)
{
    return QOSFromName(FromSCM<GuileSymbol>(symbol, 1, "QOSFromSCM").Name());
}

SCM ToSCM(NewThreadQOS qos)
{
    return scm_from_utf8_symbol(QOSName(qos));
}

} // namespace PN
