#pragma once
// The module (pn test-support) of the Scheme test runner.

namespace PN::TestSupport {

// Keeps every log line for (captured-log) and still writes it to standard error.
void CaptureLog();
// Defines the module (Guile mode).
void DefineModule();

} // namespace PN::TestSupport
