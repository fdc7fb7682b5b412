#pragma once
// Exceptions for failed system calls: the operation that failed and its code.

#include <exception>
#include <string>

// A failed C library or POSIX call. Logs itself at the Error level when made.
class SystemError : public std::exception {
public:
    explicit SystemError(std::string context); // takes errno now
    SystemError(std::string context, int code);
    const char* what() const noexcept override;
    std::string ErrorText() const;
    int Code() const { return code_; }
    const std::string& Context() const { return context_; }

private:
    std::string context_;
    int code_;
    mutable std::string message_;
};

// The error of a failed platform call. On this system the code is an errno
// value and its text the system's text for it. Does not log.
class WindowsError : public std::exception {
public:
    explicit WindowsError(std::string context); // takes errno now
    WindowsError(std::string context, int code);
    const char* what() const noexcept override;
    int Code() const { return code_; }
    const std::string& Context() const { return context_; }

private:
    std::string context_;
    int code_;
    mutable std::string message_;
};
