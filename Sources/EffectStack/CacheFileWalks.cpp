// Questions and instructions about the cache files of a graph: the format of
// the most recent one, whether one is incomplete, and what becomes of a node's
// file when its handle goes.

#include "EffectStack/CachedSoundEffect.h"

#include "Utils/Assert.h"

#include <set>
#include <vector>

namespace PN {
namespace {

// Visits the nodes below root in pre-order (dependencies in their order), each
// date once, without recursion. `visit` returns false to stay above the
// node's dependencies, and `stop` ends the walk.
template <typename Visit, typename Stop>
void WalkByDate(const SoundEffectPtr& root, Visit visit, Stop stop)
{
    std::set<int> visited;
    std::vector<const SoundEffect*> stack;
    if (root)
        stack.push_back(root.get());
    while (!stack.empty() && !stop()) {
        const SoundEffect* node = stack.back();
        stack.pop_back();
        if (!visited.insert(node->Date()).second)
            continue;
        if (!visit(*node))
            continue;
        const auto& dependencies = node->Dependencies();
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it)
            stack.push_back(it->get());
    }
}

CachedSoundEffect* AsCached(const SoundEffectPtr& node)
{
    return dynamic_cast<CachedSoundEffect*>(node.get());
}

} // namespace

int LatestCacheBitDepth(const SoundEffectPtr& node)
{
    int bits = 0;
    int latest = 0;
    WalkByDate(
        node,
        [&](const SoundEffect& n) {
            if (latest != 0 && n.Date() < latest)
                return false;
            const auto* cached = dynamic_cast<const CachedSoundEffect*>(&n);
            if (!cached || !cached->HasCacheFile())
                return true;
            latest = n.Date();
            const CacheFormat format = cached->CacheFile().GetCacheFormat();
            PN_ASSERT(format == CacheFormat::Float || format == CacheFormat::Int16)
                .Value("format", static_cast<int>(format));
            bits = format == CacheFormat::Int16 ? 16 : 32;
            return false;
        },
        [] { return false; });
    return latest != 0 ? bits : 32;
}

bool HasIncompleteCacheFile(const SoundEffectPtr& node)
{
    bool found = false;
    WalkByDate(
        node,
        [&](const SoundEffect& n) {
            const auto* cached = dynamic_cast<const CachedSoundEffect*>(&n);
            if (cached && cached->HasCacheFile()) {
                const SoundCacheFile file = cached->CacheFile();
                found = file.WrittenFrameCount() < file.FrameCount();
            }
            return true;
        },
        [&] { return found; });
    return found;
}

void KeepCacheFile(const SoundEffectPtr& node)
{
    if (CachedSoundEffect* cached = AsCached(node))
        cached->SetUnlinkOnDestroy(false);
}

void DiscardCacheFile(const SoundEffectPtr& node)
{
    if (CachedSoundEffect* cached = AsCached(node))
        cached->SetUnlinkOnDestroy(true);
}

void KeepCacheFileOpen(const SoundEffectPtr& node)
{
    if (CachedSoundEffect* cached = AsCached(node))
        cached->KeepOpenWithoutName();
}

} // namespace PN
