#pragma once

namespace PN {

// Adds the toolkit's corvel-primitive procedures: key capture, the values,
// views and windows, and the event dispatcher. Calling it again adds nothing.
void RegisterCorvelSchemeProcedures();

// Of those, the ones whose bodies are the window's (views, windows, the
// dispatcher, images, alerts), with the image conversions. A program that
// leaves the window procedures out (WindowProceduresLeftOut) registers them
// when it opens its window object.
void RegisterCorvelWindowSchemeProcedures();

} // namespace PN
