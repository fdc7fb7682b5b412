#pragma once
// The Scheme procedures of the format layer: "set-omit-xing-header".

namespace PN {

// Adds them to the corvel-primitive table; later calls do nothing.
void RegisterFileFormatsSchemeProcedures();

} // namespace PN
