/*
 * Reads the tab-separated procedure table into rows, in the file's order, and throws when the file
 * cannot be opened or a row does not have 11 columns.
 */
#include "Bindings/support/ProcedureTable.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace PNTest {
namespace {

// Empty pieces are kept: text without the separator comes back as one piece, and a separator at
// the end gives an empty last piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

int Number(const std::string& text)
{
    return text == "-" ? 0 : std::stoi(text);
}

} // namespace

std::vector<ProcedureRow> LoadProcedureTable()
{
    std::ifstream in(PN_SOURCE_DIR "/Tests/Bindings/data/procedures.tsv");
    if (!in)
        throw std::runtime_error("cannot read data/procedures.tsv");
    std::string line;
    std::getline(in, line); // the header
    std::vector<ProcedureRow> rows;
    while (std::getline(in, line)) {
        // order block pos name kind required optional rest arguments result order_fixed
        const std::vector<std::string> f = Split(line, "\t");
        if (f.size() != 11)
            throw std::runtime_error("malformed row: " + line);
        ProcedureRow row;
        row.order = Number(f[0]);
        row.name = f[3];
        row.kind = f[4];
        row.required = Number(f[5]);
        row.optional = Number(f[6]);
        row.rest = Number(f[7]);
        // For example, "int,double | -" gives two overloads: one with two parameters and one with
        // none.
        for (const std::string& overload : Split(f[8], " | "))
            row.overloads.push_back(overload == "-" ? std::vector<std::string>{} : Split(overload, ","));
        row.orderFixed = f[10] == "yes";
        rows.push_back(row);
    }
    return rows;
}

bool IsCheckedParameter(const std::string& type)
{
    // rfind from position 0 only tests the prefix, so SCM with a shape hint is left out as well.
    return type != "bool" && type.rfind("SCM", 0) != 0;
}

} // namespace PNTest
