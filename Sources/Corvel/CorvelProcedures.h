#pragma once

namespace PN {

// Adds the toolkit's corvel-primitive procedures: key capture, the values,
// views and windows, and the event dispatcher. Calling it again adds nothing.
void RegisterCorvelSchemeProcedures();

} // namespace PN
