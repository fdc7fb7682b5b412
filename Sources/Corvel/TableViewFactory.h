#pragma once
// "add-table-view": the scripts' table, whose rows live on the Scheme side,
// with its columns, selection rules, Delete and Backspace, row drag and drop
// and file drops.

namespace PN {

// Adds "add-table-view" to corvel-primitive's table. Calling it again adds nothing.
void RegisterTableViewSchemeProcedures();

} // namespace PN
