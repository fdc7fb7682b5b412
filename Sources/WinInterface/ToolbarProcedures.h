#pragma once
// The scripts' toolbar procedures ("enable-toolbar-item", "set-toolbar-item-image",
// "set-toolbar-item-label", "set-toolbar-item-text", "set-toolbar-item-value",
// "refresh-speedup-toolbar-item", "set-cursor-recording"). Each finds the
// document (0: the current one) and its toolbar through the document's view;
// an unknown document is ignored, a window without toolbar logs a warning.

namespace PN {

class WinToolbar;

// The toolbar of document `number`, or null (with the warning "<body>: no
// toolbar" when the document's view has none).
WinToolbar* DocumentToolbar(int number, const char* body);

// Adds the procedures to corvel-primitive's table. Calling it again adds nothing.
void RegisterToolbarSchemeProcedures();

} // namespace PN
