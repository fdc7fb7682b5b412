#include "SoundFile/BlockReadAhead.h"

#include "Utils/BigStackThread.h"
#include "Utils/ReadAheadRing.h"

#include <vector>

namespace PN {

namespace {

// Blocks handed over at a time: few enough hand-overs that waking the other
// thread costs nothing beside the work on each side.
constexpr int kBatchBlocks = 16;

} // namespace

struct BlockReadAhead::Batch {
    std::vector<float> samples; // room blocks of blockFrames_ frames
    int counts[kBatchBlocks];   // the frames each block holds
    int room = 0;               // kBatchBlocks ahead, 1 on the caller's thread
    int blocks = 0;             // fewer than room after the last
};

// A thread that may touch Scheme values, as an effect's frames may.
class BlockReadAhead::Ring : public ReadAheadRing<Batch, BigStackThread> {
public:
    using ReadAheadRing::ReadAheadRing;
};

BlockReadAhead::BlockReadAhead(SoundDataPtr data, int blockFrames)
    : data_(std::move(data)), blockFrames_(std::max(blockFrames, 1))
{
    const size_t values = static_cast<size_t>(blockFrames_) * static_cast<size_t>(data_->ChannelCount());
    // On the caller's thread one block at a time, so that each is read just
    // before it is used.
    ring_ = std::make_unique<Ring>(
        "Export reader",
        [values](Batch& batch, bool ahead) {
            batch.room = ahead ? kBatchBlocks : 1;
            batch.samples.resize(values * static_cast<size_t>(batch.room));
        },
        [this](Batch& batch, const std::atomic<bool>& stopping) { return Fill(batch, stopping); });
}

BlockReadAhead::~BlockReadAhead() = default;

int BlockReadAhead::Next(const float*& samples)
{
    const size_t values = static_cast<size_t>(blockFrames_) * static_cast<size_t>(data_->ChannelCount());
    for (;;) {
        if (held_) {
            if (taken_ < held_->blocks) {
                samples = held_->samples.data() + static_cast<size_t>(taken_) * values;
                return held_->counts[taken_++];
            }
            const bool last = held_->blocks < held_->room;
            ring_->Release();
            held_ = nullptr;
            if (last)
                return 0;
        }
        held_ = ring_->Next();
        if (!held_)
            return 0;
        taken_ = 0;
    }
}

bool BlockReadAhead::Fill(Batch& batch, const std::atomic<bool>& stopping)
{
    const size_t values = static_cast<size_t>(blockFrames_) * static_cast<size_t>(data_->ChannelCount());
    batch.blocks = 0;
    while (batch.blocks < batch.room) {
        // Also between the blocks of a batch: a slow chain's batch may take seconds.
        if (stopping.load())
            return false;
        const int got = data_->GetSamples(batch.samples.data() + values * batch.blocks, position_, blockFrames_);
        if (got <= 0)
            return false;
        position_ += got;
        batch.counts[batch.blocks++] = got;
    }
    return true;
}

} // namespace PN
