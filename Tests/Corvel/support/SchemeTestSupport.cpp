// The module (pn test-support) of the Scheme test runner, for the Scheme files
// that run inside the main loop.
#include "SchemeRunner/TestSupport.cpp"
