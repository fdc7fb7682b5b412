/*
 * Carries plain C++ calls through scm_with_guile, which passes on a single untyped pointer, so
 * each thunk casts it back to the call it runs.
 */
#include "Utils/GuileUtils/AddGuileImpl.h"

#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

namespace PN {

void AddGuileImpl::operator()() const
{
    // The boot must be over before this thread enters Guile.
    AwaitGuileBoot();
    scm_with_guile(&AddGuileImplThunk, const_cast<AddGuileImpl*>(this));
}

void LoadSchemeFile(const std::string& path)
{
    scm_c_primitive_load(path.c_str());
}

void* AddGuileImplThunk(void* addGuileImpl)
{
    static_cast<const AddGuileImpl*>(addGuileImpl)->CallBound();
    return nullptr;
}

void* StringArgsCallThunk(void* stringArgsCall)
{
    const auto* call = static_cast<const StringArgsCall*>(stringArgsCall);
    call->function(call->name, call->argc, call->argv);
    return nullptr;
}

} // namespace PN
