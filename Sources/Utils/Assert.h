#pragma once
// Assertions that report and go on. A failed assertion builds a report of the
// expression, the named values, the message and the place, and hands it to the
// installed handler (start-up installs the crash-report one); the code after the
// assertion runs.
//
//   PN_ASSERT(a == b).Value("a", a).Value("b", b).Msg("lengths differ");

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace PN {

struct AssertionContext {
    std::string expression;
    std::string file;
    int line = 0;
    std::string function;
    std::string message;
    std::vector<std::pair<std::string, std::string>> values;

    // The report text: "\nAssertion failed in [file:line]:\n…Values:\n    name = 'value';\n".
    std::string Describe() const;
};

using AssertionHandler = std::function<void(const AssertionContext&)>;

// Replaces the handler of failed assertions; an empty one restores the default,
// which writes the report to standard error.
void SetAssertionHandler(AssertionHandler handler);
void HandleFailedAssertion(const AssertionContext& context);

class Assertion {
public:
    Assertion(const char* expression, const char* file, int line, const char* function)
    {
        context_.expression = expression;
        context_.file = file;
        context_.line = line;
        context_.function = function;
    }
    ~Assertion() { HandleFailedAssertion(context_); }
    Assertion(const Assertion&) = delete;
    Assertion& operator=(const Assertion&) = delete;

    template <typename T>
    Assertion& Value(const char* name, const T& value)
    {
        std::ostringstream text;
        text << value;
        context_.values.emplace_back(name, text.str());
        return *this;
    }
    Assertion& Msg(std::string message)
    {
        context_.message = std::move(message);
        return *this;
    }

private:
    AssertionContext context_;
};

} // namespace PN

#define PN_ASSERT(expr)                                                                            \
    for (bool pnAssertOk_ = static_cast<bool>(expr); !pnAssertOk_; pnAssertOk_ = true)             \
    ::PN::Assertion(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__)
