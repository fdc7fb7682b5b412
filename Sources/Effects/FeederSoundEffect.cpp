/*
 * Puts a FeederThread between a node and its player without changing the sound. Player builds wrap
 * the dependency's data in a new feeder; other builds and the preview use what the dependency
 * supplies. FindFeeder locates such a node in a tree.
 */
#include "Effects/FeederSoundEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "SoundFile/FeederThread.h"
#include "Utils/Serial.h"

#include <set>

namespace PN {

FeederSoundEffect::FeederSoundEffect(const SoundEffectPtr& dependency) : SoundEffect(dependency, -1, -1)
{
    BuildPlayerDataEachTime();
}

FeederSoundEffect::FeederSoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    CheckDependencyCount(dependencies, 1, "read-ahead");
    CheckSameShape(*this, *dependencies.front(), "read-ahead");
    BuildPlayerDataEachTime();
}

FeederSoundEffect::~FeederSoundEffect() = default;

SoundDataPtr FeederSoundEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    SoundDataPtr data = Dependency()->BuildSoundData(built, player);
    if (!player)
        return data;
    // The member shares ownership of the latest feeder with the caller; the next player build
    // replaces it.
    feeder_ = std::make_shared<FeederThread>(std::move(data), MCEnsemble(), boost::function<void()>(), false);
    return feeder_;
}

MCCache FeederSoundEffect::DoBuildPreviewCache()
{
    return Dependency()->GetPreviewCache();
}

void FeederSoundEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("feeder");
}

// Searches depth first from the node itself and returns the first feeder met, or null if there is
// none or the node is null.
boost::shared_ptr<FeederSoundEffect> FindFeeder(const SoundEffectPtr& node)
{
    std::vector<SoundEffectPtr> stack{node};
    // Nodes can be shared by several parents; each is expanded once.
    std::set<const SoundEffect*> seen;
    while (!stack.empty()) {
        SoundEffectPtr current = std::move(stack.back());
        stack.pop_back();
        if (!current || !seen.insert(current.get()).second)
            continue;
        if (auto feeder = boost::dynamic_pointer_cast<FeederSoundEffect>(current))
            return feeder;
        const auto& dependencies = current->Dependencies();
        // Pushed in reverse so that the first dependency is popped first: for A and B, all of A's
        // branch is searched before B.
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it)
            stack.push_back(*it);
    }
    return nullptr;
}

} // namespace PN
