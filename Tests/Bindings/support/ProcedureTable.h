#pragma once
// The corvel-primitive module's shape (data/procedures.tsv), for the tests.

#include <string>
#include <vector>

namespace PNTest {

struct ProcedureRow {
    int order = 0;
    std::string name;
    std::string kind; // procedure, dispatcher, rest-16, with-setter
    int required = 0, optional = 0, rest = 0;
    // One parameter list per overload: int, double, float, bool, string,
    // X* / X& / X (classes), SCM or SCM:<shape hint>.
    std::vector<std::vector<std::string>> overloads;
    bool orderFixed = false;
};

std::vector<ProcedureRow> LoadProcedureTable();

// Parameters a wrapper checks (a Scheme error for a wrong value): all but
// SCM ones and bool.
bool IsCheckedParameter(const std::string& type);

} // namespace PNTest
