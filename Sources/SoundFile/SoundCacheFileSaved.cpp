// The saved form of a sample cache file, kept with its edit node.

#include "SoundFile/SoundCacheFile.h"

#include "SoundFile/SoundCacheFileImpl.h"
#include "Utils/Serial.h"

namespace PN {

// Gathers the saved fields into a plain value, so that the constructor can build its Impl from
// them in a single expression. The member names must stay the same as those Serialize writes.
SoundCacheFile::Impl::Saved SoundCacheFile::Impl::ReadSaved(const Serial::MyConstValue& value)
{
    SoundCacheFile::Impl::Saved saved;
    value.Member("frame-rate").Get(saved.frameRate);
    value.Member("channel-count").Get(saved.channelCount);
    value.Member("frame-count").Get(saved.frameCount);
    value.Member("filename").Get(saved.fileName);
    // Stays empty when the member is absent or is not a string; the name lookup below still runs,
    // so it also decides the format for such values.
    std::string format;
    if (value.HasMember("cache-format") && value.Member("cache-format").Type() == Serial::str_type)
        value.Member("cache-format").Get(format);
    saved.format = CacheFormatFromName(format);
    return saved;
}

SoundCacheFile::SoundCacheFile(const Serial::MyConstValue& value)
    : impl_(std::make_shared<Impl>(Impl::ReadSaved(value)))
{
}

void SoundCacheFile::Serialize(Serial::MyValue& value) const
{
    value.Member("frame-rate").Set(impl_->frameRate_);
    value.Member("channel-count").Set(impl_->channelCount_);
    // The cast pins the stored integer to 64 bits, whatever type the count has in memory.
    value.Member("frame-count").Set(static_cast<int64_t>(impl_->frameCount_));
    value.Member("filename").Set(impl_->Name());
    value.Member("cache-format").Set(CacheFormatName(impl_->format_));
}

} // namespace PN
