#pragma once
// Checks of restored nodes. A saved document is outside input: a node whose
// saved channel count, frame rate, area or dependency list does not fit its
// dependencies would size buffers by one shape and read another, so it is
// refused with a sentence naming the node and what is wrong.

#include "EffectStack/CachedSoundEffect.h"

#include <cstddef>
#include <vector>

namespace PN {

// Every channel of `dependency` from 0 to the length of its overview tree
// (nothing for an empty channel): the area of a node computed over all of it.
MCEnsemble WholeArea(const SoundEffectPtr& dependency);

// Throws std::runtime_error unless there are exactly `expected` dependencies.
void CheckDependencyCount(const std::vector<SoundEffectPtr>& dependencies, size_t expected, const char* node);

// Throws std::runtime_error unless `node` has the channel count and frame rate of `dependency`.
void CheckSameShape(const SoundEffect& node, const SoundEffect& dependency, const char* node_name);

// The checks of a computed node over the whole of its first dependency:
// the dependency count, the shape and the saved area.
void CheckWholeOfDependency(const CachedSoundEffect& node, const std::vector<SoundEffectPtr>& dependencies,
                            size_t expectedDependencies, const char* node_name);

} // namespace PN
