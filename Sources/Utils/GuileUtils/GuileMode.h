#pragma once
// Entering and leaving Guile mode, and knowing whether the thread is in it.
//
// A thread may use the interpreter only in Guile mode. PN::WithGuile enters it
// (from a thread in it or not) around a function; PN::WithoutGuile leaves it
// around a blocking wait so that other threads can collect garbage meanwhile.

#include <cxxabi.h>
#include <exception>
#include <type_traits>
#include <utility>

namespace PN {

// True when the calling thread is in Guile mode.
bool IsInGuileMode();

// Logs the Error "Should be in Guile mode." when the thread is not; goes on.
void AssertGuileMode();

// Records that the calling thread is known to the interpreter; code that runs
// in Guile mode by other ways than WithGuile (procedures called from Scheme,
// the boot) calls it so that IsInGuileMode can ask the interpreter.
void NoteGuileThread();

// A window run boots the interpreter on a thread of its own while the main
// thread starts the toolkit. Until the boot thread says it is done, every
// other thread that enters Guile mode waits for it here (the boot thread
// itself never does): the procedures and modules it defines are all there
// before the first call. HoldGuileUntilBooted before that thread starts.
void HoldGuileUntilBooted();
void MarkGuileBootThread();
void ReleaseGuileBooted();
void AwaitGuileBoot();

namespace detail {
bool RunWithGuile(void (*function)(void*), void* data);
void RunWithoutGuile(void (*function)(void*), void* data);

// Runs f inside the interpreter's frames. A C++ exception must not unwind
// through them (their catch and barrier records would stay on the thread's
// dynamic stack, for a later throw to jump into): it is kept in `error`, for
// the caller to throw again on the other side. A thread's cancellation still
// unwinds, as the thread ends there whatever its state.
template <typename F>
void KeepNativeError(F&& f, std::exception_ptr& error)
{
    try {
        f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs f in Guile mode. The interpreter's continuation barrier surrounds it: a
// Scheme error that f does not catch is printed with its backtrace to the
// current error port and ends f early. Returns true when f returned normally.
// A C++ exception from f is thrown again once the interpreter's frames are
// left.
template <typename F>
bool WithGuile(F&& f)
{
    struct Context {
        F* f;
        bool completed;
        std::exception_ptr nativeError;
    } context{&f, false, nullptr};
    detail::RunWithGuile(
        [](void* data) {
            auto* c = static_cast<Context*>(data);
            detail::KeepNativeError(
                [c] {
                    (*c->f)();
                    c->completed = true;
                },
                c->nativeError);
        },
        &context);
    if (context.nativeError)
        std::rethrow_exception(context.nativeError);
    return context.completed;
}

// Runs f outside Guile mode (for a thread in Guile mode). f must not use the
// interpreter nor hold Scheme values that only the stack keeps alive. A C++
// exception from f is thrown again once the thread is back in Guile mode.
template <typename F>
void WithoutGuile(F&& f)
{
    struct Context {
        std::remove_reference_t<F>* f;
        std::exception_ptr nativeError;
    } context{&f, nullptr};
    detail::RunWithoutGuile(
        [](void* data) {
            auto* c = static_cast<Context*>(data);
            detail::KeepNativeError(*c->f, c->nativeError);
        },
        &context);
    if (context.nativeError)
        std::rethrow_exception(context.nativeError);
}

} // namespace PN
