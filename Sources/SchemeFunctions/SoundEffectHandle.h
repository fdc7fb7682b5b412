#pragma once
// The scripts' hold on edit nodes: `sound_effect` keeps its node alive,
// `sound_effect_weak` only refers to it. A handle that reaches the scripts
// never holds a null node.

#include "EffectStack/SoundEffect.h"

#include <boost/weak_ptr.hpp>

namespace PN {

class sound_effect_weak;

class sound_effect {
public:
    sound_effect() = default;
    explicit sound_effect(SoundEffectPtr node) : node_(std::move(node)) {}
    // Takes ownership of a newly made node.
    explicit sound_effect(SoundEffect* node) : node_(node) {}

    const SoundEffectPtr& Get() const { return node_; }

private:
    SoundEffectPtr node_;
};

class sound_effect_weak {
public:
    sound_effect_weak() = default;
    explicit sound_effect_weak(const SoundEffectPtr& node) : node_(node) {}

    // Null once the node is gone (or for an empty reference).
    SoundEffectPtr Lock() const { return node_.lock(); }

private:
    boost::weak_ptr<SoundEffect> node_;
};

// Waits, outside Guile mode, until the node's tree is processed; a failed
// processing raises "finish-processing-error" (thrown as a deferred Scheme
// error). With `usePrivateProcessor` the caller's thread does the work.
void FinishProcessing(const SoundEffectPtr& node, bool usePrivateProcessor);
// For a job that reads the node once from start to end (an export): nothing
// is processed when every node reads as it would once processed (after the
// scans some need, run here); otherwise FinishProcessing. Throws the same
// Scheme error.
void FinishProcessingToRead(const SoundEffectPtr& node);

// The node's procedures in corvel-primitive: the handles themselves, and what
// a node carries about its source (format, tags, markers, time reference).
void RegisterSoundEffectSchemeProcedures();
void RegisterSoundEffectFormatSchemeProcedures();

} // namespace PN
