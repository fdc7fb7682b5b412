#pragma once
// The module (pn bindings-test): a class of two fields with an overload set,
// the same shapes of procedure as corvel-primitive has, and counters that
// show what was made and deleted. It lives in a test module, never in
// corvel-primitive.

#include <cstdint>

namespace PNTest {

struct TestPairCounts {
    int64_t made = 0;
    int64_t deleted = 0;
    int64_t deletedTwice = 0;
};
TestPairCounts CurrentTestPairCounts();

// How many objects of the benchmarks' class (new-test-light) were deleted.
int64_t TestLightDeleted();

// Defines (pn bindings-test). Guile mode; once per process.
void DefineBindingsTestModule();

} // namespace PNTest
