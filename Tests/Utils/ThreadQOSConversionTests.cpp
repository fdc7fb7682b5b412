// Thread classes and string maps between native code and Scheme.

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/ThreadQOSConversions.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <map>
#include <stdexcept>

using PN::NewThreadQOS;

namespace {

// Text in the form Scheme's write gives: strings keep their quotes, symbols have none, as the
// expected values below show.
std::string Written(SCM value)
{
    return PN::WriteText(value);
}

TEST(ThreadQOSConversions, SymbolsBothWays)
{
    struct Case {
        const char* symbol;
        NewThreadQOS qos;
    } const cases[] = {
        {"user-interactive", NewThreadQOS::UserInteractive},
        {"user-initiated", NewThreadQOS::UserInitiated},
        {"default", NewThreadQOS::Default},
        {"utility", NewThreadQOS::Utility},
        {"background", NewThreadQOS::Background},
    };
    // Scheme values may be made and read only by a thread in Guile mode, so the whole loop runs
    // inside WithGuile.
    PN::WithGuile([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(PN::QOSFromSCM(scm_from_utf8_symbol(c.symbol)), c.qos) << c.symbol;
            EXPECT_EQ(Written(PN::ToSCM(c.qos)), c.symbol) << c.symbol;
        }
        // A value outside the enumeration is written as the default class.
        EXPECT_EQ(Written(PN::ToSCM(static_cast<NewThreadQOS>(9))), "default");
    });
}

TEST(ThreadQOSConversions, UnknownNameThrowsAndNonSymbolIsASchemeError)
{
    PN::WithGuile([] {
        EXPECT_THROW(PN::QOSFromSCM(scm_from_utf8_symbol("fastest")), std::runtime_error);
        // The two failures differ in kind: an unknown symbol is a C++ exception straight away, a
        // non-symbol is a Scheme error. CatchSchemeError turns the latter into a
        // DeferredSchemeError that EXPECT_THROW can see.
        EXPECT_THROW(PN::CatchSchemeError([] { return PN::QOSFromSCM(scm_from_int(1)); }), PN::DeferredSchemeError);
    });
}

TEST(StringMapConversion, AssociationListInKeyOrder)
{
    // The order comes from std::map, which sorts by key: "b" is given first here, yet "a" is
    // written first.
    struct Case {
        std::map<std::string, std::string> items;
        const char* written;
    } const cases[] = {
        {{}, "()"},
        {{{"b", "2"}, {"a", "1"}}, "((\"a\" . \"1\") (\"b\" . \"2\"))"},
        {{{"é", "ü"}}, "((\"é\" . \"ü\"))"},
    };
    PN::WithGuile([&] {
        for (const Case& c : cases)
            EXPECT_EQ(Written(PN::ToSCM(c.items)), c.written);
    });
}

} // namespace
