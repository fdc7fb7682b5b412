// The display values' Scheme procedures, called from Scheme.

#include "OpenGL/WaveColors.h"
#include "OpenGL/WaveDisplayProcedures.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Support/SchemeEval.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <cstdlib>
#include <string>

namespace {

std::string EvalDisplay(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, &PN::RegisterWaveDisplaySchemeProcedures);
}

TEST(WaveDisplayProcedures, ReadAndSetTheValues)
{
    struct Case {
        const char* set;
        const char* get;
        const char* initial;
        const char* changed;
    };
    const Case cases[] = {
        {"(set-cursor-width 3)", "(get-cursor-width)", "1", "3"},
        {"(set-ruler-font-size 17)", "(get-ruler-font-size)", "13", "17"},
        {"(set-ruler-font-aa #f)", "(get-ruler-font-aa)", "#t", "#f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EvalDisplay(c.get), c.initial) << c.get;
        EvalDisplay(c.set);
        EXPECT_EQ(EvalDisplay(c.get), c.changed) << c.set;
    }
    EXPECT_EQ(PN::CursorWidth(), 3);
    EXPECT_EQ(PN::RulerFontSize(), 17);
    EXPECT_FALSE(PN::RulerFontAntialias());
}

} // namespace

// The interpreter keeps a 32-byte block of its own start-up (allocated and
// reached only inside libguile) until exit; nothing of ours is involved.
extern "C" const char* __lsan_default_suppressions() { return "leak:libguile-3.0.so\n"; }
