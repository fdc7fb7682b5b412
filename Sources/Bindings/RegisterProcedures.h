#pragma once

namespace PN {

// Adds the procedure tables of every layer this library sees to the
// corvel-primitive module's table. Before the module is defined (the boot
// defines it); calling it again adds nothing.
void RegisterCorvelPrimitiveProcedures();

} // namespace PN
