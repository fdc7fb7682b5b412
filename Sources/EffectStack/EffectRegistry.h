#pragma once
// Rebuilding saved edit nodes. A node saves itself as one object value naming
// its class under "id"; the links between nodes are saved by the scripts, which
// rebuild the graph from the bottom up and hand each value with its rebuilt
// dependencies to DeserializeEffect. Each module that defines node classes
// registers their reading factories by an explicit call at start-up (the edit
// model's own "null" and "id" are always registered).

#include "EffectStack/SoundEffect.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

using EffectDeserializer =
    boost::function<SoundEffectPtr(Serial::MyConstValue, const std::vector<SoundEffectPtr>&)>;

// Stores the factory under the identifier, replacing an earlier one.
void RegisterEffectDeserializer(const std::string& id, const EffectDeserializer& factory);

// The rebuilt node, or null when it cannot be built: the identifier is not
// registered or the factory fails. That is logged as the error
// "Failed deserializing effect 'id': reason". A value that is not an object or
// has no string "id" throws the serial error to the caller. `failure`, when
// given, receives the logged reason.
SoundEffectPtr DeserializeEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies,
                                 std::string* failure = nullptr);

// The same from the scripts' form of the value (an association list). Guile mode.
SoundEffectPtr DeserializeEffectFromSCM(SCM value, const std::vector<SoundEffectPtr>& dependencies);

} // namespace PN
