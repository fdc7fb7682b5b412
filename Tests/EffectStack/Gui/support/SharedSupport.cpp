// The computed test nodes and the outside-tool runner of the EffectStack
// tests, built into these tests as well.
#include "EffectStack/support/CachedTesting.cpp"
#include "Utils/support/RunTool.cpp"
