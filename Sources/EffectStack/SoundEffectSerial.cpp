// The keys every saved edit node holds, written by the base DoSerialize and
// read back by the base reading constructor.

#include "EffectStack/MetaDataDiff.h"
#include "EffectStack/SoundEffect.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/ImportedFormatSerial.h"
#include "MetaData/Markers.h"
#include "MetaData/MarkersSerial.h"
#include "Utils/Serial.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace PN {
namespace {

// Saved documents are outside input: a channel count like this would reserve
// gigabytes of overview roots before anything else could refuse the node.
constexpr int kMaxSavedChannelCount = 1024;

int ReadChannelCount(Serial::MyConstValue value)
{
    int count = 0;
    value.Member("channel-count").Get(count);
    if (count < 0 || count > kMaxSavedChannelCount)
        throw std::runtime_error("bad channel count " + std::to_string(count));
    return count;
}

double ReadFrameRate(Serial::MyConstValue value)
{
    double rate = 0;
    value.Member("frame-rate").Get(rate);
    if (!std::isfinite(rate) || rate <= 0)
        throw std::runtime_error("bad frame rate " + std::to_string(rate));
    return rate;
}

// The tags a node's saved differences are taken against, the same way when
// saving and when reading.
MetaData ReferenceMetaData(const std::vector<SoundEffectPtr>& dependencies)
{
    if (dependencies.empty() || !dependencies.front())
        return MetaData();
    return dependencies.front()->ImportedFormat().metadata;
}

} // namespace

SoundEffect::SoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
{
    for (const SoundEffectPtr& dependency : dependencies)
        CheckDependency(dependency);
    dependencies_ = dependencies;
    channelCount_ = ReadChannelCount(value);
    frameRate_ = ReadFrameRate(value);
    date_ = NextDate();
    cache_.resize(channelCount_);
    InitFromDependencies();

    if (value.HasMember("markers")) {
        Markers markers;
        value.Member("markers").Get(markers);
        // Set directly: comparing with the current list would compute it
        // through virtual operations the derived class has not installed yet.
        markers_ = std::make_unique<Markers>(std::move(markers));
        markersChanged_ = true;
        markersSet_ = true;
    }

    const bool hasFormat = value.HasMember("imported-format");
    const bool hasDiff = value.HasMember("metadata-diff");
    if (hasFormat || hasDiff) {
        PN::ImportedFormat format(16, 0);
        if (hasFormat)
            ImportedFormatFromSerial(value.Member("imported-format"), format);
        if (hasDiff)
            ApplyMetaDataDiff(value.Member("metadata-diff"), ReferenceMetaData(dependencies_), format.metadata);
        importedFormat_ = std::make_unique<PN::ImportedFormat>(std::move(format));
        formatSetOnNode_ = true;
    }
}

void SoundEffect::DoSerialize(Serial::MyValue value) const
{
    value.Member("date").Set(Date());
    value.Member("frame-rate").Set(FrameRate());
    value.Member("channel-count").Set(ChannelCount());
    if (markersChanged_)
        value.Member("markers").Set(GetMarkers());
    if (formatSetOnNode_) {
        const PN::ImportedFormat& format = ImportedFormat();
        ImportedFormatToSerial(value.Member("imported-format"), format);
        SerializeMetaDataDiff(format.metadata, value.Member("metadata-diff"), ReferenceMetaData(dependencies_));
    }
}

} // namespace PN
