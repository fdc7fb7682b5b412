/*
 * Holds the parts of the thread-edge helpers that need no template: turning a stored exception
 * into text, and logging a failure at the place given.
 */
#include "Utils/ThreadEdge.h"

#include "Utils/Logging.h"

namespace PN {

std::string ExceptionText(const std::exception_ptr& failure)
{
    // The pointer must not be null: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

namespace detail {

void LogThreadEdgeFailure(const char* what, const std::exception* e, const std::source_location& location)
{
    LogMessage message;
    message.Error().At(location.file_name(), static_cast<int>(location.line())) << what << " threw ";
    if (e)
        message << *e;
    else
        message << "an unknown exception";
}

} // namespace detail
} // namespace PN
