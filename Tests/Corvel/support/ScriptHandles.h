#pragma once
// Native windows handed to the scripts by name, and the assertion reports
// made meanwhile, for the toolkit's tests.

#include "Corvel/CorvelSchemeTypes.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <string>
#include <vector>

namespace PN::CorvelTest {

// The control as the scripts' view (or window) named `name`.
inline void DefineView(const char* name, wxWindow* control)
{
    WithGuile([&] { scm_c_define(name, SchemeResult<view>::Make(view(control))); });
}
inline void DefineWindow(const char* name, wxWindow* topLevel)
{
    WithGuile([&] { scm_c_define(name, SchemeResult<window>::Make(window(topLevel))); });
}

// Collects the failed assertions while it lives (the default handler is back after).
class AssertionRecorder {
public:
    AssertionRecorder()
    {
        SetAssertionHandler([this](const AssertionContext& c) { reports_.push_back(c); });
    }
    ~AssertionRecorder() { SetAssertionHandler({}); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    const std::vector<AssertionContext>& Reports() const { return reports_; }
    // "expression in function" of each report, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const AssertionContext& c : reports_)
            texts.push_back(c.expression + " in " + c.function);
        return texts;
    }

private:
    std::vector<AssertionContext> reports_;
};

} // namespace PN::CorvelTest
