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

namespace detail {
bool RunWithGuile(void (*function)(void*), void* data);
void RunWithoutGuile(void (*function)(void*), void* data);
} // namespace detail

// Runs f in Guile mode. The interpreter's continuation barrier surrounds it: a
// Scheme error that f does not catch is printed with its backtrace to the
// current error port and ends f early. Returns true when f returned normally.
// A C++ exception from f is thrown again once the interpreter's frames are
// left: unwinding through them would leave their catch and barrier records
// on the thread's dynamic stack, which a later throw would jump into.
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
            try {
                (*c->f)();
                c->completed = true;
            } catch (abi::__forced_unwind&) {
                throw; // a cancelled thread ends here whatever its state
            } catch (...) {
                c->nativeError = std::current_exception();
            }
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
            try {
                (*c->f)();
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                c->nativeError = std::current_exception();
            }
        },
        &context);
    if (context.nativeError)
        std::rethrow_exception(context.nativeError);
}

} // namespace PN
