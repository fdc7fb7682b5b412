// Scheme errors raised only after the native frame's objects are gone: the
// conversion fails inside CatchSchemeError, the C++ unwinding destroys what
// the body made, and RaiseAfterDestruction raises the same error in Scheme.

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <stdexcept>
#include <string>

namespace {

// Counts the live instances of a native object the body holds.
struct Tracked {
    explicit Tracked(int& live) : live_(live) { ++live_; }
    ~Tracked() { --live_; }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    int& live_;
};

} // namespace

TEST(RaiseAfterDestruction, ASchemeErrorIsRaisedOnceTheBodysObjectsAreGone)
{
    struct Case {
        const char* name;
        const char* value; // a Scheme expression
        bool fails;
        const char* inReport; // part of the raised error's report
    } cases[] = {
        {"a string converts", "\"a title long enough to be on the heap\"", false, ""},
        {"a number is not a string", "5", true, "string"},
        {"a list is not a string", "'(1 2)", true, "string"},
    };
    for (const Case& c : cases) {
        int live = 0;
        std::string converted;
        int liveAtRaise = -1;
        const std::optional<std::string> report = PN::CatchGuileErrorsInGuile([&] {
            const SCM value = scm_c_eval_string(c.value);
            converted = PN::RaiseAfterDestruction([&] {
                Tracked tracked(live);
                std::string text(64, 'x'); // owns heap memory the error must not leak
                text = PN::CatchSchemeError([&] { return PN::FromSCM<std::string>(value, 1, "test"); });
                liveAtRaise = live;
                return text;
            });
        });
        EXPECT_EQ(report.has_value(), c.fails) << c.name << ": " << report.value_or("");
        EXPECT_NE(report.value_or("").find(c.inReport), std::string::npos) << c.name << ": " << report.value_or("");
        EXPECT_EQ(live, 0) << c.name << ": the body's object outlived the frame";
        if (!c.fails) {
            EXPECT_EQ(converted, "a title long enough to be on the heap") << c.name;
            EXPECT_EQ(liveAtRaise, 1) << c.name;
        }
    }
}

TEST(RaiseAfterDestruction, ANativeExceptionStaysNative)
{
    int live = 0;
    std::string caught;
    const std::optional<std::string> report = PN::CatchGuileErrorsInGuile([&] {
        try {
            PN::RaiseAfterDestruction([&] {
                Tracked tracked(live);
                PN::CatchSchemeError([] { throw std::runtime_error("disk full"); });
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    EXPECT_FALSE(report.has_value()) << report.value_or("");
    EXPECT_EQ(caught, "disk full");
    EXPECT_EQ(live, 0);
}
