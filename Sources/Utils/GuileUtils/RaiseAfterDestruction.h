#pragma once
// Scheme errors that never jump over native objects.
//
// A Scheme error is a longjmp: every native frame it crosses is abandoned, and
// the destructors of the objects there never run. Code that builds native
// objects from Scheme values therefore converts and checks inside
// CatchSchemeError (a Scheme throw becomes a C++ DeferredSchemeError, which
// unwinds normally), and its boundary, RaiseAfterDestruction, raises the
// error in Scheme only once every native object of the body is gone:
//
//   SCM metadata_set(SCM alist)
//   {
//       return RaiseAfterDestruction([&] {
//           std::vector<Item> items = CatchSchemeError([&] { return FromSCM<std::vector<Item>>(alist, 1, "f"); });
//           ... // native work; may throw DeferredSchemeError too
//           return SCM_UNSPECIFIED;
//       });
//   }
//
// The frames that call RaiseAfterDestruction must hold no native objects
// themselves. Both are for Guile mode.

#include "Utils/GuileUtils/SCMFwd.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace PN {

// A Scheme throw carried through native frames as a C++ exception; its key and
// arguments are protected from the collector while it lives.
class DeferredSchemeError : public std::exception {
public:
    DeferredSchemeError(SCM key, SCM arguments);
    DeferredSchemeError(const DeferredSchemeError& other);
    DeferredSchemeError& operator=(const DeferredSchemeError&) = delete;
    ~DeferredSchemeError() override;

    SCM Key() const { return key_; }
    SCM Arguments() const { return arguments_; }
    const char* what() const noexcept override { return "Scheme error"; }

private:
    SCM key_;
    SCM arguments_;
};

namespace detail {
// Runs call(data) under a catch of every Scheme throw; a throw becomes a
// DeferredSchemeError once the catch has returned.
void CatchSchemeThrow(void (*call)(void*), void* data);
// scm_throw(key, arguments).
[[noreturn]] void ThrowToScheme(SCM key, SCM arguments);
} // namespace detail

// Runs f, whose own frame must hold no native objects that own anything
// (conversions with FromSCM qualify: they clean up after themselves), and
// returns its result; a Scheme error in f is thrown as DeferredSchemeError.
template <typename F>
auto CatchSchemeError(F&& f) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        detail::CatchSchemeThrow([](void* data) { (*static_cast<std::remove_reference_t<F>*>(data))(); },
                                 static_cast<void*>(&f));
    } else {
        struct Call {
            std::remove_reference_t<F>* f;
            std::optional<R> result;
        } call{&f, std::nullopt};
        detail::CatchSchemeThrow([](void* data) {
            auto* c = static_cast<Call*>(data);
            c->result.emplace((*c->f)());
        }, &call);
        return std::move(*call.result);
    }
}

// Runs body and returns its result; a DeferredSchemeError it throws is raised
// in Scheme after the body's frames, and their native objects, are gone.
template <typename F>
auto RaiseAfterDestruction(F&& body) -> std::invoke_result_t<F&>
{
    SCM key, arguments; // on the stack, where the collector sees them
    try {
        return body();
    } catch (const DeferredSchemeError& error) {
        key = error.Key();
        arguments = error.Arguments();
    }
    detail::ThrowToScheme(key, arguments);
}

} // namespace PN
