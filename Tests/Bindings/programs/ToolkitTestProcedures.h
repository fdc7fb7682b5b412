#pragma once
// The module (pn toolkit-test): test procedures for the toolkit's Scheme files.

namespace PN::ToolkitTest {

// Has the module made and imported when the harness boots (before RunInMainLoop).
void AddModule();

} // namespace PN::ToolkitTest
