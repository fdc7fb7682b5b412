#pragma once
// What the program registers before the interpreter boots: the plug-in
// instance factories, every layer's Scheme procedures (the module is defined
// from them at boot), the scripts' way to a document's engine and the
// recordings' real-time speech recognition. The entry calls it, and so do
// the test programs that run the program's own module.

namespace PN {

void SetUpProgramBeforeBoot();

} // namespace PN
