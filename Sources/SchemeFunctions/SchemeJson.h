#pragma once
// Scheme values as JSON text and back, for the scripts' to-json and
// from-json. Both need Guile mode.
//
// Writing: strings, symbols and keywords become strings; proper lists
// (association lists too) become arrays; only hash tables become objects;
// exact integers integers, other reals doubles, booleans true and false.
// Nothing becomes null. Reading: null is '(), arrays lists, objects hash
// tables keyed by strings or, on request, association lists in reverse text
// order.

#include "Utils/GuileUtils/SCMFwd.h"

#include <string>

namespace PN {

// Containers nested deeper than this are refused both ways.
constexpr int kSchemeJsonMaxDepth = 1000;

// Compact JSON text. Throws std::runtime_error for what has no JSON form (a
// dotted or circular list, a character, a vector, NaN, a hash-table key that
// is not a string, symbol or keyword, nesting deeper than the bound); the
// interpreter's own errors (an exact integer beyond 64 bits, a non-real
// number) come as DeferredSchemeError. Either way after every native object
// of the conversion is gone.
std::string SchemeToJson(SCM value);

// The Scheme value of a JSON text (up to its first NUL); '() for a text that
// is not JSON or nests deeper than the bound. Never raises.
SCM JsonToScheme(const char* text, bool objectsAsAssociationLists);

// The scripts' JSON and digest procedures.
void RegisterJsonSchemeProcedures();

} // namespace PN
