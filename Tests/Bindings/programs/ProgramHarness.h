#pragma once
// Test programs that run with the program's own corvel-primitive: everything
// the entry registers before the boot, then the tests (GoogleTest cases or
// "--scheme-test <file.scm>") inside the running main loop, on an X server of
// their own.
//
//   int main(int argc, char** argv) { PNTest::RunInProgram(argc, argv); }

namespace PNTest {

[[noreturn]] void RunInProgram(int argc, char** argv);

} // namespace PNTest
