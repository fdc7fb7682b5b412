// The translation unit of the test headers' host target
// (PeltranePrecompiled.cmake), a program: it exists to build the headers.
// It defines no macro, as the host may define none that its users lack.
int main() { return 0; }
