/*
 * Copies an object through its virtual Clone and checks that the copy has the same dynamic type.
 */
#include "Utils/Clonable.h"

#include "Utils/Assert.h"

#include <cstring>
#include <typeinfo>

namespace PN {

std::unique_ptr<ClonableBase> ClonableBase::BaseClone() const
{
    std::unique_ptr<ClonableBase> ptr(Clone());
    if (!ptr)
        throw std::bad_typeid();
    const std::type_info& mine = typeid(*this);
    const std::type_info& theirs = typeid(*ptr);
    // Names are compared too, since shared libraries can carry separate type_info objects.
    PN_ASSERT(mine == theirs || std::strcmp(mine.name(), theirs.name()) == 0)
        .Value("typeid(*this).name()", mine.name())
        .Value("typeid(*ptr).name()", theirs.name());
    return ptr;
}

} // namespace PN
