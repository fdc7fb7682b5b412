// The translation unit of the library headers' host target
// (PeltranePrecompiled.cmake): it exists to build the headers.
