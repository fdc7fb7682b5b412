// The edit-model test nodes that compute in the background, built into these tests as well.
#include "EffectStack/support/CachedTesting.cpp"
