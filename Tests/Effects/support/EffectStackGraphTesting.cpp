// The edit-model test nodes (in-memory sources), built into these tests as well.
#include "EffectStack/support/GraphTesting.cpp"
