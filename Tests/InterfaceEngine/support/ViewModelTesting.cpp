/*
 * Backs the two helpers with file-level state: FakeClock swaps the clock source for a variable
 * that Advance moves, and AssertionLog installs a handler that appends to two vectors. The objects
 * hold no data themselves, so two alive at once would share it, and constructing one resets it.
 */
#include "InterfaceEngine/support/ViewModelTesting.h"

#include "Utils/Assert.h"
#include "Utils/Clock.h"

namespace PN::Testing {

namespace {
double fakeNow = 1000.0; // the tests step it on their one thread
double ReadFakeClock() { return fakeNow; }

std::vector<std::string> expressions;
std::vector<std::string> values;
} // namespace

FakeClock::FakeClock()
{
    fakeNow = 1000.0;
    SetNowSecondsSource(&ReadFakeClock);
}

FakeClock::~FakeClock() { SetNowSecondsSource(nullptr); }

void FakeClock::Advance(double seconds) { fakeNow += seconds; }

double FakeClock::Now() const { return fakeNow; }

AssertionLog::AssertionLog()
{
    expressions.clear();
    values.clear();
    SetAssertionHandler([](const AssertionContext& context) {
        expressions.push_back(context.expression);
        std::string text;
        for (const auto& [name, value] : context.values)
            text += (text.empty() ? "" : ", ") + name + "=" + value;
        // Both vectors grow by one entry per report, so an index means the same failure in each.
        values.push_back(text);
    });
}

AssertionLog::~AssertionLog() { SetAssertionHandler({}); }

const std::vector<std::string>& AssertionLog::Expressions() const { return expressions; }
const std::vector<std::string>& AssertionLog::Values() const { return values; }

} // namespace PN::Testing
