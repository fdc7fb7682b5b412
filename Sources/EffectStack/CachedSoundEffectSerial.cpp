// The saved form of a computed node: its area, whether it streams, and its
// cache file; and restoring it, with its overview trees when the process has
// the store that holds them.

#include "EffectStack/CachedSoundEffect.h"

#include "EffectStack/CachedSoundEffectInternals.h"
#include "PreviewCache/CacheCache.h"
#include "PreviewCache/CacheFiller.h"
#include "PreviewCache/MappedCacheCache.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"

#include <cstdio>
#include <stdexcept>

namespace PN {
namespace {

// Stored trees are outside input: they are used only when they have one tree
// per channel of the node.
bool UsableTrees(const MCCache& trees, int channels)
{
    if (trees.ChannelCount() == 0 || trees.ChannelCount() != channels)
        return false;
    for (const CacheNodePtr& tree : trees)
        if (!tree)
            return false;
    return true;
}

} // namespace

CachedSoundEffect::CachedSoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies,
                                     int cacheChannels)
    : SoundEffect(value, dependencies), link_(std::make_shared<Link>(this))
{
    if (cacheChannels < 0)
        cacheChannels = ChannelCount();
    bool providesASource = false;
    value.Member("provides-a-source").Get(providesASource);
    MCEnsemble area;
    value.Member("area").Get(area);
    if (area.ChannelCount() != ChannelCount())
        throw std::runtime_error("The saved area of an edit does not have one set of ranges per channel.");

    std::shared_ptr<SoundCacheFile> file;
    const bool savedFile = value.HasMember("cache-file");
    if (savedFile) {
        file = std::make_shared<SoundCacheFile>(value.Member("cache-file"));
        if (file->ChannelCount() != cacheChannels) {
            file->SetUnlinkOnDestroy(true); // only our own link to the saved samples goes
            throw std::runtime_error("The saved cache file of an edit does not have the edit's channels.");
        }
        // A file saved before the edit had finished computing would play the
        // missing part as silence for ever: an edit that can compute its
        // samples again does so, into a file of its own.
        if (!providesASource && file->WrittenFrameCount() < file->FrameCount()) {
            PN_LOG_WARN << "The saved cache file " << file->FileName() << " holds " << file->WrittenFrameCount()
                        << " of " << file->FrameCount() << " frames: the edit is computed again.";
            file->SetUnlinkOnDestroy(true);
            file.reset();
        }
    }
    Init(area, savedFile, providesASource);
    cacheFile_.store(file);
    // Trees describe what the file holds; they are no use once the file was refused.
    const bool mustCompute = savedFile && !file;

    long long offset = 0;
    if (!mustCompute && value.GetOptional("preview-cache-offset-mmap", offset)) {
        MappedCacheCache* mcc = TheMappedCacheCache();
        PN_ASSERT(mcc);
        if (mcc) {
            MCCache trees = mcc->Load(offset);
            if (UsableTrees(trees, cacheChannels)) {
                lastValidPos_ = MCCacheMaxFrameCount(trees);
                SetUpdatedCache(std::move(trees));
                complete_ = true;
                return;
            }
            std::printf("rebuilding cache file\n");
            std::fflush(stdout);
        }
    }
    if (!mustCompute && value.GetOptional("preview-cache-offset", offset)) {
        MCCache trees = LoadGlobalCacheCache(offset);
        if (UsableTrees(trees, cacheChannels)) {
            lastValidPos_ = MCCacheMaxFrameCount(trees);
            SetUpdatedCache(std::move(trees));
            complete_ = true;
            return;
        }
    }
    if (file) {
        // The samples are there: the trees are rebuilt from them, nothing is computed or written.
        SoundDataPtr data = file->MakeSoundData(0);
        auto source = std::make_shared<SoundDataSource>(data, false, 0);
        MakeFiller(data->ChannelCount(), data->MaxFrameCount(), source, nullptr);
        return;
    }
    if (!mustCompute)
        rebuildPreview_ = true; // computed again, into a filler without a file
}

void CachedSoundEffect::DoSerialize(Serial::MyValue value) const
{
    // A node that needs a file always saves one, even before it is processed.
    Init();
    SoundEffect::DoSerialize(value);
    value.Member("area").Set(area_);
    value.Member("provides-a-source").Set(providesASource_);
    if (const std::shared_ptr<SoundCacheFile> file = TheCacheFile()) {
        Serial::MyValue saved = value.Member("cache-file");
        file->Serialize(saved);
    }
}

} // namespace PN
