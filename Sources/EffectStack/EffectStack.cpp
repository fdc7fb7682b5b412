/*
 * Keeps the undo and redo lists and refreshes everything that depends on the top node whenever it
 * changes. Edits, undo, redo and history copies all end in CurrentEffectChanged, which resets the
 * shown trees and points the processor connection at the new top. Deliveries come back through
 * CachesUpdated and gather until the owner calls TakeUpdates.
 */
#include "EffectStack/EffectStack.h"

#include "EffectStack/NullEffect.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"

#include <set>

namespace PN {

EffectStack::EffectStack(EffectProcessor* processor)
    : updated_(1), latestCache_(1), previewCache_(1),
      connection_(processor ? processor : EffectProcessor::Global(),
                  [this](const MCCache& trees, const MCEnsemble& ranges, const SoundEffectPtr& node) {
                      CachesUpdated(trees, ranges, node);
                  })
{
    // Done in the body because AddEffect ends by using connection_, the last member to be
    // constructed.
    AddEffect(SoundEffectPtr(new NullEffect(2, 44100.0)), false);
}

EffectStack::~EffectStack() = default;

void EffectStack::AddEffect(SoundEffectPtr node, bool replaceCurrent)
{
    PN_ASSERT(!replaceCurrent || !effects_.empty());
    // A node that cannot make its trees or its samples fails here, before the stack changes.
    node->BuildPreviewCache();
    node->MakeSoundData(false);
    if (!replaceCurrent || effects_.empty()) {
        effects_.push_back(node);
        try {
            CurrentEffectChanged(true);
        } catch (...) {
            effects_.pop_back();
            throw;
        }
        // Cleared only once the push has succeeded. With A, B undone to A, adding C leaves A, C
        // and nothing to redo.
        redo_.clear();
    } else {
        effects_.back() = node;
        CurrentEffectChanged(true);
    }
}

SoundDataPtr EffectStack::CurrentSoundData() const
{
    return CurrentEffect()->MakeSoundData(false);
}

MCEnsemble EffectStack::TakeUpdates()
{
    previewCache_ = latestCache_;
    MCEnsemble taken = updated_;
    updated_.Clear();
    return taken;
}

void EffectStack::Undo()
{
    if (effects_.size() <= 1)
        return;
    redo_.push_back(effects_.back());
    effects_.pop_back();
    // No rebuild: the uncovered node built its trees when it was added.
    CurrentEffectChanged(false);
}

void EffectStack::Redo()
{
    if (redo_.empty())
        return;
    effects_.push_back(redo_.back());
    redo_.pop_back();
    CurrentEffectChanged(true);
}

void EffectStack::CopyHistoryFrom(const EffectStack& other)
{
    if (&other != this) {
        effects_ = other.effects_;
        redo_ = other.redo_;
    }
    CurrentEffectChanged(false);
}

void EffectStack::ForEachEffect(const boost::function<void(const SoundEffectPtr&)>& function) const
{
    std::set<const SoundEffect*> visited;
    std::vector<SoundEffectPtr> work;
    auto push = [&](const SoundEffectPtr& node) {
        // Marking a node when it is queued, not when it is visited, keeps shared dependencies
        // single: if B and C both read A, A is queued once. The explicit list also spares a long
        // history deep recursion.
        if (visited.insert(node.get()).second)
            work.push_back(node);
    };
    for (const SoundEffectPtr& node : effects_)
        push(node);
    for (const SoundEffectPtr& node : redo_)
        push(node);
    while (!work.empty()) {
        SoundEffectPtr node = std::move(work.back());
        work.pop_back();
        function(node);
        for (const SoundEffectPtr& dependency : node->Dependencies())
            push(dependency);
    }
}

void EffectStack::CachesUpdated(const MCCache& trees, const MCEnsemble& ranges, const SoundEffectPtr& node)
{
    latestCache_ = trees;
    if (updated_.Empty())
        updated_ = ranges;
    else
        updated_.Add(ranges);
    // Called last, so that a callback calling TakeUpdates receives this delivery too.
    if (callback_)
        callback_(node);
}

void EffectStack::CurrentEffectChanged(bool rebuild)
{
    const SoundEffectPtr& current = effects_.back();
    // First, because it can throw: the shown trees, the ranges and the connection are then still
    // untouched.
    if (rebuild)
        current->BuildPreviewCache();
    previewCache_ = current->GetPreviewCache();
    // Ranges gathered for the previous top do not describe this one. They go before SetEffect, so
    // that nothing arriving from the new connection is lost.
    updated_.Clear();
    connection_.SetEffect(current);
}

} // namespace PN
