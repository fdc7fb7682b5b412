#pragma once

namespace PN {

// Adds the procedure tables of every layer this library sees to the
// corvel-primitive module's table. Before the module is defined (the boot
// defines it); calling it again adds nothing.
void RegisterCorvelPrimitiveProcedures();

// Every table whose bodies are the window's (RegisterCorvelWindowSchemeProcedures
// and the toolbar, panels, queries, system and document windows). Once.
void RegisterWindowObjectSchemeProcedures();

} // namespace PN
