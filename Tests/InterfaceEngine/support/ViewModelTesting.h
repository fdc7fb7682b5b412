#pragma once
// Test helpers of the view model: a clock the test steps by hand, and a
// recorder of failed assertions.

#include <string>
#include <vector>

namespace PN::Testing {

// Installs itself as PN::NowSeconds while it lives; starts at 1000 s.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(double seconds);
    double Now() const;
};

// Collects the expressions of failed assertions while it lives.
class AssertionLog {
public:
    AssertionLog();
    ~AssertionLog();
    AssertionLog(const AssertionLog&) = delete;
    AssertionLog& operator=(const AssertionLog&) = delete;

    const std::vector<std::string>& Expressions() const;
    // The operand names and values of each report, "name=value" joined by ", ".
    const std::vector<std::string>& Values() const;
    int Count() const { return static_cast<int>(Expressions().size()); }
};

} // namespace PN::Testing
