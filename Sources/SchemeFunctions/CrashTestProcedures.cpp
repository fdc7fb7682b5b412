// Procedures that end the process on purpose, so that the crash reporter can
// be tried on each way a process dies. Only smart-assert-false returns.

// Release builds define NDEBUG, and these assertions must fail in every build.
#undef NDEBUG
#include <cassert>

#include "SchemeFunctions/ServiceProcedures.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace PN {

// A constructor that reaches a pure virtual function through a helper: the
// object is still of the base class, so the runtime's handler is called. The
// classes are visible outside this file so that the compiler cannot prove
// which override the call must reach and call that directly.
struct CrashTestPureBase {
    CrashTestPureBase() { Reach(); }
    virtual ~CrashTestPureBase() = default;
    [[gnu::noinline]] void Reach() { Run(); }
    virtual void Run() = 0;
};
struct CrashTestPureDerived : CrashTestPureBase {
    void Run() override {}
};

namespace {

// The C library's own assertion failure: it reports the expression and aborts.
[[noreturn]] void FailLibraryAssertion()
{
    assert(false);
    abort(); // not reached; tells the compiler so
}

void pure_virtual() { CrashTestPureDerived object; }
void null_ptr() { FailLibraryAssertion(); }
void assert_false() { FailLibraryAssertion(); }

void smart_assert_false()
{
    Assertion("false", __FILE__, __LINE__, "void smart_assert_false()");
}

void call_abort() { abort(); }
void call_terminate() { std::terminate(); }
void send_sigterm() {}

[[noreturn]] void ThrowUncaught() { throw std::runtime_error("An uncaught exception."); }

// Every procedure's wrapper maps exceptions, so the exception is thrown where
// no handler can be found: through a function that promises not to throw.
[[noreturn]] void ThrowPastEveryHandler() noexcept { ThrowUncaught(); }

void uncaught_cpp_exception() { ThrowPastEveryHandler(); }
int stack_overflow() { ThrowPastEveryHandler(); }

void crash_in_delayed_call()
{
    MainThreadCaller().Call([] { abort(); });
}

} // namespace

void RegisterCrashTestSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("pure-virtual", pure_virtual),
        PN_SCHEME_PROCEDURE("null-ptr", null_ptr),
        PN_SCHEME_PROCEDURE("assert-false", assert_false),
        PN_SCHEME_PROCEDURE("smart-assert-false", smart_assert_false),
        PN_SCHEME_PROCEDURE("call-abort", call_abort),
        PN_SCHEME_PROCEDURE("call-terminate", call_terminate),
        PN_SCHEME_PROCEDURE("send-sigterm", send_sigterm),
        PN_SCHEME_PROCEDURE("stack-overflow", stack_overflow),
        PN_SCHEME_PROCEDURE("uncaught-cpp-exception", uncaught_cpp_exception),
        PN_SCHEME_PROCEDURE("crash-in-delayed-call", crash_in_delayed_call),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
