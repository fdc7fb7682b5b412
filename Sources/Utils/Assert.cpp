/*
 * Keeps one assertion handler in a slot and routes each failed assertion to it, or writes the
 * report to standard error when none is set.
 */
#include "Utils/Assert.h"

#include "Utils/Logging.h"
#include "Utils/ProcessSlot.h"

#include <cstdio>

namespace PN {
namespace {
using HandlerSlot = ProcessSlot<struct AssertionHandlerTag, AssertionHandler>;
} // namespace

std::string AssertionContext::Describe() const
{
    std::ostringstream out;
    out << "\nAssertion failed in [" << RelativeSourcePath(file.c_str()) << ":" << line << "]:\n";
    if (!function.empty())
        out << "function: " << function << "\n";
    if (!message.empty())
        out << "\nUser-friendly msg: '" << message << "'";
    out << "\n    Expression = '" << expression << "'\n";
    out << "\n    Values:\n";
    for (const auto& [name, value] : values)
        out << "    " << name << " = '" << value << "';\n";
    return out.str();
}

void SetAssertionHandler(AssertionHandler handler)
{
    HandlerSlot::Set(std::move(handler));
}

void HandleFailedAssertion(const AssertionContext& context)
{
    // The local copy keeps the handler callable even if another one is installed while it runs.
    const AssertionHandler handler = HandlerSlot::Get();
    if (handler) {
        handler(context);
        return;
    }
    const std::string text = context.Describe();
    // Written by length, so a zero byte inside a printed value does not cut the report short.
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

} // namespace PN
