/*
 * Wraps a decoded sound file as a source node, reading the path once at construction and serving
 * both the audio and the overview trees from that one data object. ReadAllOf goes through the same
 * reader but skips the node.
 */
#include "Effects/support/FileNode.h"

#include "EffectStack/support/CachedTesting.h"
#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/ReadSoundFile.h"

#include <mutex>

namespace PN::Testing {

namespace {

// The formats must be registered before the first read, and call_once keeps later reads from
// registering them again.
SoundDataPtr Read(const std::string& path)
{
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterFileFormats(); });
    return ReadSoundFile(path);
}

} // namespace

FileNode::FileNode(const std::string& path) : FileNode(Read(path)) {}

// The data must not be null. The base class reads it before data_ takes it over.
FileNode::FileNode(SoundDataPtr data) : SoundEffect(data->ChannelCount(), data->FrameRate()), data_(std::move(data)) {}

SoundDataPtr FileNode::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    return data_;
}

MCCache FileNode::DoBuildPreviewCache()
{
    MCCache trees(ChannelCount());
    for (int c = 0; c < ChannelCount(); ++c) {
        std::vector<float> samples(static_cast<size_t>(data_->FrameCount(c)));
        data_->GetSamplesForChannel(c, samples.data(), 0, data_->FrameCount(c));
        trees[c] = FreshTree(samples.data(), data_->FrameCount(c));
    }
    return trees;
}

std::vector<float> ReadAllOf(const std::string& path, int* channels, double* rate)
{
    SoundDataPtr data = Read(path);
    if (channels)
        *channels = data->ChannelCount();
    if (rate)
        *rate = data->FrameRate();
    return ReadAll(*data);
}

} // namespace PN::Testing
