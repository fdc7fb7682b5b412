// The small edit nodes of the edit model's tests, built into these tests as well.
#include "EffectStack/support/GraphTesting.cpp"
