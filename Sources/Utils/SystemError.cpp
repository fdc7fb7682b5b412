/*
 * Turns a context and an errno code into an exception message. The shared base stores both, and
 * the first successful what() joins them and keeps the text for later calls. The derived
 * constructors choose whether the number appears.
 */
#include "Utils/SystemError.h"

#include "Utils/Logging.h"

#include <cerrno>
#include <cstring>

namespace PN {

namespace {
std::string ErrnoText(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? text : "";
}
} // namespace

namespace detail {

PlatformErrorBase::PlatformErrorBase(std::string context, int code, bool numbered)
    : std::system_error(code, std::generic_category()), context_(std::move(context)), numbered_(numbered)
{
}

const char* PlatformErrorBase::what() const noexcept
{
    if (!message_.empty())
        return message_.c_str();
    try {
        std::string text;
        if (!context_.empty())
            text = context_ + ": ";
        // Context "open x" with code 2 gives "open x: error 2, " here.
        if (numbered_)
            text += "error " + std::to_string(Code()) + ", ";
        text += ErrnoText(Code());
        // Stored only once complete, so a failed attempt leaves message_ empty and the next call
        // retries.
        message_ = std::move(text);
        return message_.c_str();
    } catch (...) {
        return "system error (exception caught while formatting the message)";
    }
}

} // namespace detail

// errno is read after the caller built context, so building it must not change errno.
SystemError::SystemError(std::string context) : SystemError(std::move(context), errno) {}

SystemError::SystemError(std::string context, int code) : PlatformErrorBase(std::move(context), code, false)
{
    // This what() call already formats and caches the message.
    PN_LOG_ERROR << "SystemError: " << what();
}

std::string SystemError::ErrorText() const
{
    return ErrnoText(Code());
}

WindowsError::WindowsError(std::string context) : WindowsError(std::move(context), errno) {}

WindowsError::WindowsError(std::string context, int code) : PlatformErrorBase(std::move(context), code, true) {}

} // namespace PN
