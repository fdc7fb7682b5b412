#pragma once
// Evaluating Scheme in a test with the corvel-primitive procedures in scope.
// Header-only: only the programs that already link the interpreter include it.

#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <libguile.h>

#include <cstdlib>
#include <string>

namespace PNTest {

// Evaluates the forms of `code` at top level, after `registerProcedures` has
// added its procedures and the module has been defined (once per program);
// returns the last value as `display` writes it.
inline std::string EvalWithPrimitives(const std::string& code, void (*registerProcedures)())
{
    std::string text;
    PN::WithGuile([&] {
        static bool defined = [registerProcedures] {
            registerProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            return true;
        }();
        (void)defined;
        SCM value = scm_c_eval_string(code.c_str());
        char* utf8 = scm_to_utf8_string(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~a"), scm_list_1(value)));
        text = utf8;
        free(utf8);
    });
    return text;
}

} // namespace PNTest
