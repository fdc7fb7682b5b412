#include "Utils/SystemError.h"

#include "Utils/Logging.h"

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {
std::string ErrnoText(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? text : "";
}
} // namespace

SystemError::SystemError(std::string context) : context_(std::move(context)), code_(errno)
{
    PN_LOG_ERROR << "SystemError: " << what();
}

SystemError::SystemError(std::string context, int code) : context_(std::move(context)), code_(code)
{
    PN_LOG_ERROR << "SystemError: " << what();
}

std::string SystemError::ErrorText() const
{
    return ErrnoText(code_);
}

const char* SystemError::what() const noexcept
{
    if (!message_.empty())
        return message_.c_str();
    try {
        std::ostringstream text;
        if (!context_.empty())
            text << context_ << ": ";
        text << ErrnoText(code_);
        message_ = text.str();
        return message_.c_str();
    } catch (...) {
        return "SystemError::what (exception caught while formatting message)";
    }
}

WindowsError::WindowsError(std::string context) : context_(std::move(context)), code_(errno) {}

WindowsError::WindowsError(std::string context, int code) : context_(std::move(context)), code_(code) {}

const char* WindowsError::what() const noexcept
{
    if (!message_.empty())
        return message_.c_str();
    try {
        std::ostringstream text;
        if (!context_.empty())
            text << context_ << ": ";
        text << "error " << code_ << ", " << ErrnoText(code_);
        message_ = text.str();
        return message_.c_str();
    } catch (...) {
        return "WindowsError::what (exception caught while formatting message)";
    }
}
