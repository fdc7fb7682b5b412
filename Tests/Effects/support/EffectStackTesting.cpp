// The edit model's test nodes and helpers, built into these tests as well.
#include "EffectStack/support/CachedTesting.cpp"
#include "EffectStack/support/GraphTesting.cpp"
