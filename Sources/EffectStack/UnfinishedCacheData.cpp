#include "EffectStack/UnfinishedCacheData.h"

#include <algorithm>
#include <stdexcept>

namespace PN {

UnfinishedCacheData::UnfinishedCacheData(const SoundCacheFile& file, const std::vector<SampleTime>& frameCounts,
                                         SoundDataPtr computing, MissingReason reason)
    : SoundData(file.FrameRate(), file.ChannelCount(), frameCounts), file_(file), computing_(std::move(computing)),
      reason_(std::move(reason))
{
}

SoundDataPtr UnfinishedCacheData::FileData(SampleTime written)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A file that grows while it is read: a reader of the old length would refuse the new frames.
    if (!fileData_ || fileFrames_ != written) {
        fileData_ = file_.MakeSoundData(written);
        fileFrames_ = written;
    }
    return fileData_;
}

int UnfinishedCacheData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    // Frames below the written count are in the file for good: the writer
    // counts them only once they are there.
    const SampleTime written = file_.WrittenFrameCount();
    SampleTime done = 0;
    if (first < written) {
        const SampleTime n = std::min(count, written - first);
        done = FileData(written)->GetSamples(interleaved, first, n);
    }
    if (done >= count)
        return static_cast<int>(done);
    float* rest = interleaved + done * ChannelCount();
    if (computing_)
        return static_cast<int>(done + computing_->GetSamples(rest, first + done, count - done));
    const std::string why = reason_ ? reason_() : std::string("The sound of this edit is not computed yet.");
    if (!why.empty())
        throw std::runtime_error(why);
    std::fill(rest, rest + (count - done) * ChannelCount(), 0.0f);
    return static_cast<int>(count);
}

} // namespace PN
