/*
 * Converts named lists to association lists through one shared template, NamedToSCM. The entry
 * type selects the ValueToSCM overload, and mixed lists go on to each value's virtual ToSCM.
 */
#include "Utils/GuileUtils/NamedValues.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

namespace PN {

template <typename T>
SCM SCMAbleImplT<T>::ToSCM() const
{
    // Qualified because the member ToSCM, which takes no argument, hides the namespace's overloads
    // here.
    return PN::ToSCM(value_);
}

template class SCMAbleImplT<std::string>;
template class SCMAbleImplT<int>;

namespace {

SCM ValueToSCM(double value)
{
    return ToSCM(value);
}

SCM ValueToSCM(const std::string& value)
{
    return ToSCM(value);
}

SCM ValueToSCM(const SCMAbleImplPtr& value)
{
    return value ? value->ToSCM() : SCM_BOOL_F;
}

template <typename V>
SCM NamedToSCM(const NamedValues<V>& list)
{
    AssertGuileMode();
    // Built from the last entry backwards, so the list keeps the entries' order.
    SCM result = SCM_EOL;
    for (auto it = list.entries.rbegin(); it != list.entries.rend(); ++it) {
        SCM name = ToSCM(GuileSymbol(it->first));
        // With entries a=1, b=2 the first pass gives ((b . 2)), the second ((a . 1) (b . 2)).
        result = scm_cons(scm_cons(name, ValueToSCM(it->second)), result);
    }
    return result;
}

} // namespace

SCM ToSCM(const NamedReals& list)
{
    return NamedToSCM(list);
}

SCM ToSCM(const NamedTexts& list)
{
    return NamedToSCM(list);
}

SCM ToSCM(const NamedSCMAbles& list)
{
    return NamedToSCM(list);
}

} // namespace PN
