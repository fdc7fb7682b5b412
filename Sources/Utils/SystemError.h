#pragma once
// Exceptions for failed system calls: the operation that failed and its code.
// Both kinds are std::system_error (generic category), so a caller may catch
// either by meaning or both as std::system_error; code that fails a system
// call throws one of them, never a bare std::system_error.

#include <string>
#include <system_error>

namespace PN::detail {

// What both kinds share: the context (the operation, often with the file it
// was on), the errno code, and the message formatted once on demand.
class PlatformErrorBase : public std::system_error {
public:
    const char* what() const noexcept override;
    int Code() const { return code().value(); }
    const std::string& Context() const { return context_; }

protected:
    PlatformErrorBase(std::string context, int code, bool numbered);

private:
    std::string context_;
    bool numbered_; // the text carries "error <code>, " before the system's text
    mutable std::string message_;
};

} // namespace PN::detail

namespace PN {

// A failed C library or POSIX call: "<context>: <system text>". Logs itself at
// the Error level when made.
class SystemError : public PN::detail::PlatformErrorBase {
public:
    explicit SystemError(std::string context); // takes errno now
    SystemError(std::string context, int code);
    std::string ErrorText() const;
};

// The error of a failed platform call: "<context>: error <code>, <system
// text>". On this system the code is an errno value. Does not log.
class WindowsError : public PN::detail::PlatformErrorBase {
public:
    explicit WindowsError(std::string context); // takes errno now
    WindowsError(std::string context, int code);
};

} // namespace PN
