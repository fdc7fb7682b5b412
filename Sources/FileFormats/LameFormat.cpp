#include "FileFormats/LameFormat.h"

#include "FileFormats/LameEncoder.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/Assert.h"
#include "Utils/FileUtils.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <thread>

namespace PN {
namespace {

std::atomic<bool> omitXingHeader{false};

class LameFormat : public FileFormat {
public:
    LameFormat() : FileFormat("Lame") {}

protected:
    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string*) override
    {
        LameExporter().Export(std::move(data), target, settings, metadata, progress);
        return true;
    }
};

} // namespace

void RegisterLameFormat()
{
    static LameFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

void SetOmitXingHeader(bool omit)
{
    omitXingHeader = omit;
}

bool OmitXingHeader()
{
    return omitXingHeader;
}

size_t SilenceInfiniteOrNan(std::vector<float>& buffer, size_t samples)
{
    PN_ASSERT(samples <= buffer.size()).Value("samples", samples).Value("size", buffer.size());
    samples = std::min(samples, buffer.size());
    size_t replaced = 0;
    float first = 0;
    for (size_t i = 0; i < samples; ++i)
        if (!std::isfinite(buffer[i])) {
            if (replaced++ == 0)
                first = buffer[i];
            buffer[i] = 0;
        }
    PN_ASSERT(replaced == 0).Value("first", first).Value("count", replaced).Msg("samples that are not finite");
    return replaced;
}

namespace {

// The export's samples, read, silenced where not finite and scaled for LAME
// ahead of the encoder: on a thread of its own where the process may use two
// processors, so that reading the next blocks overlaps the encoding, else on
// the caller's. Either way the encoder gets the same blocks in the same order.
class SampleFeeder {
public:
    static constexpr int kBlockFrames = LameEncoder::kBlockFrames;
    // Blocks handed over at a time: few enough hand-overs that waking the
    // other thread costs nothing beside the encoding.
    static constexpr int kBatchBlocks = 16;

    struct Batch {
        std::vector<float> left, right; // kBatchBlocks blocks of kBlockFrames
        int counts[kBatchBlocks];       // frames to encode, block by block
        SampleTime ends[kBatchBlocks];  // the frame each block reads up to
        int blocks = 0;
    };

    SampleFeeder(SoundDataPtr data, int channels) : data_(std::move(data)), channels_(channels)
    {
        for (Batch& batch : batches_) {
            batch.left.resize(size_t(kBatchBlocks) * kBlockFrames);
            if (channels_ == 2)
                batch.right.resize(size_t(kBatchBlocks) * kBlockFrames);
        }
        if (TwoProcessors())
            thread_ = std::thread([this] { Feed(); });
    }

    ~SampleFeeder()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    SampleFeeder(const SampleFeeder&) = delete;
    SampleFeeder& operator=(const SampleFeeder&) = delete;

    // The next blocks, valid until the next call; null after the last.
    // Rethrows what reading them threw.
    const Batch* Next()
    {
        if (!thread_.joinable()) {
            Batch& batch = batches_[0];
            Fill(batch);
            return batch.blocks > 0 ? &batch : nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            holding_ = false;
            first_ = (first_ + 1) % kBatches;
            --filled_;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            if (failure_)
                std::rethrow_exception(failure_);
            return nullptr;
        }
        holding_ = true;
        return &batches_[first_];
    }

private:
    static constexpr int kBatches = 3;

    static bool TwoProcessors()
    {
        cpu_set_t allowed;
        return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
    }

    void Feed()
    {
        ConfigureNewThread("MP3 reader", callerQOS_);
        const std::exception_ptr failure = CatchAtThreadEdge([this] {
            for (int next = 0;; next = (next + 1) % kBatches) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return filled_ < kBatches || stopping_; });
                    if (stopping_)
                        return;
                }
                // Only the batches past the filled ones are written here; the
                // reader holds none of them until they are counted in.
                Batch& batch = batches_[next];
                Fill(batch);
                if (batch.blocks == 0)
                    return;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++filled_;
                }
                changed_.notify_all();
            }
        });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
            finished_ = true;
        }
        changed_.notify_all();
    }

    void Fill(Batch& batch)
    {
        batch.blocks = 0;
        const SampleTime total = data_->MaxFrameCount();
        std::vector<float> left(kBlockFrames), right(kBlockFrames);
        while (batch.blocks < kBatchBlocks && position_ < total) {
            const SampleTime g = std::min<SampleTime>(kBlockFrames, total - position_);
            const int leftCount = std::max(0, data_->GetSamplesForChannel(0, left.data(), position_, g));
            int count = leftCount;
            if (channels_ == 2) {
                const int rightCount = std::max(0, data_->GetSamplesForChannel(1, right.data(), position_, g));
                count = std::max(leftCount, rightCount);
                std::fill(left.begin() + leftCount, left.begin() + count, 0.0f);
                std::fill(right.begin() + rightCount, right.begin() + count, 0.0f);
            }
            SilenceInfiniteOrNan(left, size_t(count));
            const size_t at = size_t(batch.blocks) * kBlockFrames;
            auto scale = [](float v) { return v * LameEncoder::kInputScale; };
            std::transform(left.begin(), left.begin() + count, batch.left.begin() + at, scale);
            if (channels_ == 2) {
                SilenceInfiniteOrNan(right, size_t(count));
                std::transform(right.begin(), right.begin() + count, batch.right.begin() + at, scale);
            }
            position_ += g;
            batch.counts[batch.blocks] = count;
            batch.ends[batch.blocks] = position_;
            ++batch.blocks;
        }
    }

    const SoundDataPtr data_;
    const int channels_;
    const NewThreadQOS callerQOS_ = CurrentThreadQOS();
    SampleTime position_ = 0; // the feeding thread's alone once it runs
    Batch batches_[kBatches];
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: batches first_ .. first_ + filled_ - 1 (in the ring)
    // are ready, the first of them handed to the encoder while holding_.
    int first_ = 0, filled_ = 0;
    bool holding_ = false, finished_ = false, stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_; // last: it starts once everything above is made
};

// The encoder's output gathered into writes of about this size: a block gives
// only a couple of kilobytes.
constexpr size_t kWriteBytes = 256 * 1024;

} // namespace

void LameExporter::Export(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                          const MetaData& metadata, const ExportProgress& progress)
{
    const int channels = data->ChannelCount();
    if (channels != 1 && channels != 2)
        throw std::runtime_error("MP3 files can only contain one or two channels, but this document has " +
                                 std::to_string(channels) + ". Convert it to mono or stereo before saving it as MP3.");

    LameEncoder::Settings lame;
    lame.channels = channels;
    lame.frameRate = int(data->FrameRate());
    lame.kbps = settings.bitrate;
    lame.mode = settings.jointStereo ? LameEncoder::Mode::jointStereo : LameEncoder::Mode::stereo;
    lame.quality = settings.quality;
    lame.vbr = settings.vbr;
    lame.vbrQuality = settings.vbrQuality;
    lame.infoFrame = !OmitXingHeader();
    LameEncoder encoder(lame);

    // The tag goes before the sound, which is then written once (a tag put in
    // front of a finished file moves all of it).
    const SampleTime total = data->MaxFrameCount();
    const ID3Wrapping tag = ID3TagAround(target.path, metadata, data->FrameRate(), total);
    WriteFully(target.fd, tag.front.data(), tag.front.size(), target.path);

    std::vector<unsigned char> pending;
    pending.reserve(kWriteBytes + 8192);
    auto emit = [&](size_t bytes, bool last) {
        pending.insert(pending.end(), encoder.Output(), encoder.Output() + bytes);
        if (pending.size() >= kWriteBytes || last) {
            WriteFully(target.fd, pending.data(), pending.size(), target.path);
            pending.clear();
        }
    };
    SampleFeeder feeder(std::move(data), channels);
    while (const SampleFeeder::Batch* batch = feeder.Next()) {
        for (int b = 0; b < batch->blocks; ++b) {
            const size_t at = size_t(b) * LameEncoder::kBlockFrames;
            const float* right = channels == 2 ? batch->right.data() + at : nullptr;
            emit(encoder.EncodeScaled(batch->left.data() + at, right, batch->counts[b]), false);
            if (progress && !progress(double(batch->ends[b]) / double(total)))
                throw std::runtime_error("cancelled");
        }
    }
    emit(encoder.Flush(), true);
    WriteFully(target.fd, tag.back.data(), tag.back.size(), target.path);

    if (lame.infoFrame) {
        // LAME kept the first frame of the stream free for this one; it is
        // written over it, just after the ID3v2 tag.
        const std::vector<unsigned char> frame = encoder.InfoFrame();
        if (!frame.empty())
            WriteFully(target.fd, frame.data(), frame.size(), target.path, int64_t(tag.front.size()));
    }
}

} // namespace PN
