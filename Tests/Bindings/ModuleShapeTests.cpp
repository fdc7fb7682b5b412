// The program's corvel-primitive against its table: every name of the table
// is defined, exported, of its kind and arity, and where the table fixes the
// order, in that order; the module defines nothing else.

#include "Bindings/programs/ProgramHarness.h"
#include "Bindings/support/ProcedureTable.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <iostream>
#include <map>
#include <string>

namespace PNTest {
namespace {

// (required optional rest?) as the interpreter reports it.
std::string ArityText(int required, int optional, bool rest)
{
    return "(" + std::to_string(required) + " " + std::to_string(optional) + " " + (rest ? "#t" : "#f") + ")";
}

// Guile answers a list (required optional rest?), or #f when it knows no arity; "unknown" then
// equals no expected text, so the comparison fails instead of scm_car being applied to #f.
std::string ReportedArity(SCM procedure)
{
    SCM arity = scm_procedure_minimum_arity(procedure);
    if (scm_is_false(arity))
        return "unknown";
    return ArityText(scm_to_int(scm_car(arity)), scm_to_int(scm_cadr(arity)), scm_is_true(scm_caddr(arity)));
}

TEST(ModuleShape, RegisteredProceduresMatchTheTable)
{
    const std::vector<ProcedureRow> rows = LoadProcedureTable();
    ASSERT_EQ(rows.size(), 645u);
    // The pointers refer into rows, which is const and outlives every use of the map.
    std::map<std::string, const ProcedureRow*> byName;
    for (const ProcedureRow& row : rows)
        byName[row.name] = &row;

    PN::WithGuile([&] {
        const std::vector<std::string> defined = PN::CorvelPrimitiveDefinitionOrder();
        SCM module = scm_c_resolve_module("corvel-primitive");
        SCM exported = scm_module_public_interface(module);

        // A name defined twice keeps its later position here; the size comparison at the end still
        // counts both.
        std::map<std::string, size_t> definedAt;
        for (size_t i = 0; i < defined.size(); ++i) {
            definedAt[defined[i]] = i;
            EXPECT_TRUE(byName.count(defined[i])) << defined[i] << " is not a corvel-primitive procedure";
        }

        std::vector<std::string> missing;
        int procedures = 0, withRest = 0, withSetter = 0;
        const ProcedureRow* previousFixed = nullptr;
        for (const ProcedureRow& row : rows) {
            auto at = definedAt.find(row.name);
            if (at == definedAt.end()) {
                missing.push_back(row.name);
                continue;
            }
            // Looked up in the public interface rather than the module itself, so a name that is
            // defined but not exported fails. The ASSERT leaves only this lambda, skipping the
            // remaining rows and the totals.
            SCM variable = scm_module_variable(exported, scm_from_utf8_symbol(row.name.c_str()));
            ASSERT_TRUE(scm_is_true(variable)) << row.name << " is not exported";
            SCM procedure = scm_variable_ref(variable);
            // Procedures with setters are counted apart and their arity is not compared, which
            // keeps them out of the procedures total: 641 + 4 = 645 rows.
            if (row.kind == "with-setter") {
                EXPECT_TRUE(scm_is_true(scm_procedure_with_setter_p(procedure))) << row.name;
                withSetter += scm_is_true(scm_procedure_with_setter_p(procedure));
            } else {
                procedures += scm_is_true(scm_procedure_p(procedure));
                withRest += ReportedArity(procedure).ends_with("#t)");
                // These two kinds take all their arguments as one rest list, so the interpreter
                // reports (0 0 #t) whatever the row's own numbers say. Another kind with 2
                // required, 1 optional and no rest must report (2 1 #f).
                const bool viaRest = row.kind == "dispatcher" || row.kind == "rest-16";
                const std::string expected =
                    viaRest ? ArityText(0, 0, true) : ArityText(row.required, row.optional, row.rest != 0);
                EXPECT_EQ(ReportedArity(procedure), expected) << row.name << " (" << row.kind << ")";
            }
            // Each fixed row is compared only with the fixed row before it that is defined, which
            // is enough to order the whole chain: positions 3, 7, 5 fail at the third. Missing
            // rows never get here, so the lookup by previousFixed always finds an entry.
            if (row.orderFixed) {
                if (previousFixed) {
                    EXPECT_LT(definedAt[previousFixed->name], at->second)
                        << row.name << " is defined before " << previousFixed->name;
                }
                previousFixed = &row;
            }
        }

        std::cout << "corvel-primitive: " << defined.size() << " of " << rows.size() << " names defined, "
                  << procedures << " procedures, " << withRest << " with a rest list, " << withSetter
                  << " with setter" << std::endl;
        EXPECT_EQ(defined.size(), rows.size());
        EXPECT_EQ(procedures, 641);
        EXPECT_EQ(withRest, 35);
        EXPECT_EQ(withSetter, 4);
        std::string names;
        for (const std::string& name : missing)
            names += " " + name;
        EXPECT_TRUE(missing.empty()) << missing.size() << " names not defined:" << names;
    });
}

} // namespace
} // namespace PNTest

int main(int argc, char** argv)
{
    PNTest::RunInProgram(argc, argv);
}
