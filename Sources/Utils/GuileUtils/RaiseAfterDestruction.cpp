/*
 * Carries errors across the border between Scheme and C++ in both directions. CatchSchemeThrow
 * runs a callback under a catch-all and notes the outcome in a Catch on its own stack. Only after
 * libguile's catch has returned does it throw in C++, and ThrowToScheme later turns the key and
 * arguments back into a Scheme throw.
 */
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <exception>

namespace PN {

DeferredSchemeError::DeferredSchemeError(SCM key, SCM arguments) : key_(key), arguments_(arguments)
{
    // Protections nest, so each copy of the exception adds its own pair and its destructor takes
    // exactly that pair away.
    scm_gc_protect_object(key_);
    scm_gc_protect_object(arguments_);
}

DeferredSchemeError::DeferredSchemeError(const DeferredSchemeError& other)
    : DeferredSchemeError(other.key_, other.arguments_)
{
}

DeferredSchemeError::~DeferredSchemeError()
{
    scm_gc_unprotect_object(arguments_);
    scm_gc_unprotect_object(key_);
}

namespace detail {
namespace {

struct Catch {
    void (*call)(void*) = nullptr;
    void* data = nullptr;
    bool thrown = false;
    SCM key = SCM_BOOL_F;
    SCM arguments = SCM_EOL;
    std::exception_ptr nativeError;
};

SCM RaiseCatchBody(void* data)
{
    auto* c = static_cast<Catch*>(data);
    detail::KeepNativeError([c] { c->call(c->data); }, c->nativeError);
    return SCM_UNSPECIFIED;
}

SCM RaiseCatchHandler(void* data, SCM key, SCM arguments)
{
    auto* c = static_cast<Catch*>(data);
    c->thrown = true;
    c->key = key;
    c->arguments = arguments;
    return SCM_UNSPECIFIED;
}

} // namespace

void CatchSchemeThrow(void (*call)(void*), void* data)
{
    AssertGuileMode();
    Catch c;
    c.call = call;
    c.data = data;
    // The body and the handler share c, which sits on the stack where the collector finds the key
    // and arguments until DeferredSchemeError protects them.
    scm_internal_catch(SCM_BOOL_T, RaiseCatchBody, &c, RaiseCatchHandler, &c);
    if (c.nativeError)
        std::rethrow_exception(c.nativeError);
    if (c.thrown)
        throw DeferredSchemeError(c.key, c.arguments);
}

void ThrowToScheme(SCM key, SCM arguments)
{
    scm_throw(key, arguments);
    __builtin_unreachable();
}

} // namespace detail
} // namespace PN
