#pragma once
// The one rule for the edges nothing may cross: a thread's body, a posted
// call, a callback handed in from elsewhere. An exception stops there, is
// logged with the place, and the caller goes on; a thread's forced unwind
// (pthread_cancel, pthread_exit) must reach the thread's start and passes
// through. Every such edge calls this instead of writing its own catch blocks.
//
//   RunAtThreadEdge("A main-thread pass", call);
//   // logs "A main-thread pass threw (std::runtime_error) disk full" at the caller's place

#include <cxxabi.h>
#include <exception>
#include <source_location>
#include <string>

namespace PN {

namespace detail {
// Logs "<what> threw <e>" (or "an unknown exception" when e is null) as an
// error at `location`.
void LogThreadEdgeFailure(const char* what, const std::exception* e, const std::source_location& location);
} // namespace detail

// Runs body; true when it returned normally. An exception is logged and, when
// `failure` is given, stored there for the caller to report on.
template <typename F>
bool RunAtThreadEdge(const char* what, F&& body, const std::source_location& location = std::source_location::current(),
                     std::exception_ptr* failure = nullptr)
{
    try {
        body();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        detail::LogThreadEdgeFailure(what, &e, location);
        if (failure)
            *failure = std::current_exception();
    } catch (...) {
        detail::LogThreadEdgeFailure(what, nullptr, location);
        if (failure)
            *failure = std::current_exception();
    }
    return false;
}

// Runs body and hands back what it threw (null when nothing), without
// logging: for edges that report the failure on themselves. A forced unwind
// passes through.
template <typename F>
std::exception_ptr CatchAtThreadEdge(F&& body)
{
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The exception's what(), or "unknown exception" for one that is not a
// std::exception.
std::string ExceptionText(const std::exception_ptr& failure);

} // namespace PN
