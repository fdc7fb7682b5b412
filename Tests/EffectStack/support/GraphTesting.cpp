/*
 * Supplies small edit nodes with predictable results, for checking how a graph builds data and
 * overviews and maps positions and ensembles. SourceNode starts a chain with ramp samples held in
 * memory; the cut, repeat and mix nodes ask their dependencies for data and previews and derive
 * their own. A cut or repeat is expressed separately in its sample data, its preview and its
 * transforms, so a change to one needs the matching change in the others. Forward transforms lead
 * from the dependency's frames to the node's. The rest captures assertions and runs a function on
 * a thread with a chosen stack size.
 */
#include "EffectStack/support/GraphTesting.h"

#include "EffectStack/SoundInterleaver.h"
#include "Utils/Assert.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace PN::Testing {

// The counts are gathered while `channels` is still whole, since the base is initialised before
// `channels_` takes it over. Each channel keeps its own length.
MemoryData::MemoryData(double frameRate, std::vector<std::vector<float>> channels)
    : SoundData(frameRate, static_cast<int>(channels.size()),
                [&] {
                    std::vector<PN::SampleTime> counts;
                    for (const auto& c : channels)
                        counts.push_back(static_cast<PN::SampleTime>(c.size()));
                    return counts;
                }()),
      channels_(std::move(channels))
{
}

int MemoryData::DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count)
{
    // A negative value turns this off. With 100, a read of 20 frames from 90 gives 10, and one
    // from 150 gives 0, as the clamp stops the difference from going negative. The return value
    // tells the caller how many frames were written.
    if (shortReadAt_ >= 0)
        count = std::clamp<PN::SampleTime>(shortReadAt_ - first, 0, count);
    const auto& samples = channels_[size_t(channel)];
    std::copy_n(samples.begin() + first, count, out);
    return static_cast<int>(count);
}

float Ramp(int channel, PN::SampleTime frame, float base)
{
    // Channel 1 at frame 20 with base 0 gives 0.52, so a wrong channel or frame shows in the
    // value. Channels lie 0.5 apart, which 500 frames also span: in longer ramps, values of
    // neighbouring channels meet.
    return base + static_cast<float>(channel) * 0.5f + static_cast<float>(frame) * 0.001f;
}

std::vector<std::vector<float>> RampChannels(int channels, PN::SampleTime frames, float base)
{
    std::vector<std::vector<float>> result(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            result[size_t(c)][size_t(f)] = Ramp(c, f, base);
    return result;
}

MCEnsemble Everywhere(int channels, std::vector<Range> ranges)
{
    return MCEnsemble(channels, Ensemble::FromRanges(std::move(ranges)));
}

// --- SourceNode

SourceNode::SourceNode(int channels, double rate, PN::SampleTime frames, float base)
    : SoundEffect(channels, rate), data_(std::make_shared<MemoryData>(rate, RampChannels(channels, frames, base)))
{
}

void SourceNode::SetProcessing(const MCEnsemble& pending)
{
    // Sets up a source that still has work to do; `pending` replaces the earlier ensemble and is
    // reported by DoPendingEnsemble.
    needsProcessing_ = true;
    processed_ = false;
    pending_ = pending;
}

SoundDataPtr SourceNode::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    // Counts each request, although the same data object is returned every time.
    ++builds_;
    return data_;
}

MCCache SourceNode::DoBuildPreviewCache()
{
    MCCache cache(ChannelCount());
    std::vector<float> samples(size_t(data_->MaxFrameCount()));
    for (int c = 0; c < ChannelCount(); ++c) {
        // The buffer is sized for the longest channel and reused. Appending only the `n` frames
        // read keeps leftovers of the previous channel out of the tree.
        const int n = data_->GetSamplesForChannel(c, samples.data(), 0, PN::SampleTime(samples.size()));
        CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
        cache[c] = tree->Append(tree, samples.data(), n);
    }
    return cache;
}

MCEnsemble SourceNode::DoPendingEnsemble(PendingMemo& memo) const
{
    // The node's own frames are added to what the base class reports, so neither hides the other.
    MCEnsemble pending = SoundEffect::DoPendingEnsemble(memo);
    pending.Add(pending_);
    return pending;
}

// --- CutNode

namespace {

class CutData : public SoundData {
public:
    CutData(SoundDataPtr data, Range cut)
        : SoundData(data->FrameRate(), data->ChannelCount(), Counts(*data, cut)), data_(std::move(data)), cut_(cut)
    {
    }

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        int written = 0;
        // A read across the cut is split in two. With the cut [100, 150), 20 frames from 90 take
        // 10 from 90; then `first` is 100 and the remaining 10 come from 150. A read starting at
        // or after the cut's begin skips this part.
        if (first < cut_.begin) {
            const PN::SampleTime k = std::min(count, cut_.begin - first);
            written += data_->GetSamplesForChannel(channel, out, first, k);
            first += k;
            count -= k;
            out += k;
        }
        // Nothing is left when the request ended before the cut, and then the data isn't asked a
        // second time.
        if (count > 0)
            written += data_->GetSamplesForChannel(channel, out, first + cut_.Length(), count);
        return written;
    }

private:
    static std::vector<PN::SampleTime> Counts(const SoundData& data, Range cut)
    {
        // Takes off only the part of the cut that a channel really has. With the cut [100, 150),
        // 120 frames become 100, and 80 stay 80. Static, because it runs for the base's
        // constructor, before this class's members exist.
        std::vector<PN::SampleTime> counts = data.FrameCounts();
        for (PN::SampleTime& n : counts)
            n -= std::max<PN::SampleTime>(0, std::min(n, cut.end) - std::min(n, cut.begin));
        return counts;
    }
    SoundDataPtr data_;
    Range cut_;
};

class RepeatData : public SoundData {
public:
    RepeatData(SoundDataPtr data, PN::SampleTime length)
        : SoundData(data->FrameRate(), data->ChannelCount(), 2 * length), data_(std::move(data)), length_(length)
    {
    }

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        int written = 0;
        while (count > 0) {
            // Folds the position into one pass and stops at its end. With a length of 100, 50
            // frames from 80 are read as 20 from 80 and 30 from 0. The length must be positive, or
            // the remainder isn't defined.
            const PN::SampleTime at = first % length_;
            const PN::SampleTime k = std::min(count, length_ - at);
            written += data_->GetSamplesForChannel(channel, out, at, k);
            first += k;
            count -= k;
            out += k;
        }
        return written;
    }

private:
    SoundDataPtr data_;
    PN::SampleTime length_;
};

} // namespace

CutNode::CutNode(const SoundEffectPtr& dependency, Range cut) : SoundEffect(dependency, -1, -1), cut_(cut) {}

SoundDataPtr CutNode::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<CutData>(Dependency()->BuildSoundData(built, player), cut_);
}

MCCache CutNode::DoBuildPreviewCache()
{
    MCCache cache = Dependency()->GetPreviewCache();
    for (CacheNodePtr& tree : cache) {
        // Both ends are limited to the tree's length: for a tree of 80 frames the cut [100, 150)
        // becomes [80, 80), which is empty. Missing trees stay missing.
        if (tree)
            tree = tree->Erase(tree, std::min(cut_.begin, tree->FrameCount()), std::min(cut_.end, tree->FrameCount()));
    }
    return cache;
}

MCEnsemble CutNode::DoTransformEnsemble(const MCEnsemble& ens, int, bool forward, bool) const
{
    MCEnsemble result = ens;
    // The cut applies to all channels alike, as it does in CutData.
    const MCEnsemble cut = Everywhere(ens.ChannelCount(), {cut_});
    if (forward)
        result.EraseSelection(cut);
    else
        result.InsertSelection(cut);
    return result;
}

bool CutNode::DoTransformPosition(PN::SampleTime& pos, int, int, bool forward) const
{
    // Going back, positions from the cut's begin on move past it: with [100, 150), 99 stays and
    // 100 becomes 150.
    if (!forward) {
        if (pos >= cut_.begin)
            pos += cut_.Length();
        return true;
    }
    if (pos < cut_.begin)
        return true;
    // The end isn't part of the cut, so 150 survives and becomes 100.
    if (pos >= cut_.end) {
        pos -= cut_.Length();
        return true;
    }
    // A frame inside the cut has no counterpart. The position is moved to where the cut closed,
    // and false tells the caller that the frame itself is gone.
    pos = cut_.begin;
    return false;
}

// --- RepeatNode

RepeatNode::RepeatNode(const SoundEffectPtr& dependency, PN::SampleTime length)
    : SoundEffect(dependency, -1, -1), length_(length)
{
}

SoundDataPtr RepeatNode::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<RepeatData>(Dependency()->BuildSoundData(built, player), length_);
}

MCCache RepeatNode::DoBuildPreviewCache()
{
    MCCache cache = Dependency()->GetPreviewCache();
    for (CacheNodePtr& tree : cache) {
        if (tree) {
            // The tree is limited to one pass first, then inserted at its own end: 250 frames with
            // a length of 100 become 100 and then 200.
            CacheNodePtr once = tree->SubSet(tree, 0, std::min(length_, tree->FrameCount()));
            tree = once->Insert(once, once->FrameCount(), once);
        }
    }
    return cache;
}

MCEnsemble RepeatNode::DoTransformEnsemble(const MCEnsemble& ens, int, bool forward, bool) const
{
    MCEnsemble result = ens;
    result.IntersectRange({0, forward ? length_ : 2 * length_});
    if (forward) {
        // Copied before the shift, so the first pass stays in place. With a length of 100, [20,
        // 30) becomes [20, 30) and [120, 130).
        MCEnsemble second = result;
        second.Offset(length_);
        result.Add(second);
    }
    return result;
}

bool RepeatNode::DoTransformPosition(PN::SampleTime& pos, int, int, bool forward) const
{
    // A single position can name only the first pass; DoTransformPositions gives both. Frames from
    // `length_` on aren't repeated and so have no place in the result.
    if (forward)
        return pos >= 0 && pos < length_;
    // Both passes lead back to the same frame: with a length of 100, 20 and 120 both give 20.
    pos %= length_;
    return true;
}

void RepeatNode::DoTransformPositions(std::vector<PN::SampleTime>& out, PN::SampleTime pos, int, int) const
{
    if (pos < 0 || pos >= length_)
        return;
    // Position 30 with a length of 100 yields 30 and 130, in rising order. Outside the repeated
    // part nothing is added to `out`.
    out.push_back(pos);
    out.push_back(pos + length_);
}

// --- MixNode

MixNode::MixNode(const SoundEffectPtr& base, const SoundEffectPtr& overlay, const MCEnsemble& area)
    : SoundEffect(std::vector<SoundEffectPtr>{base, overlay}, -1, -1), area_(area)
{
}

SoundDataPtr MixNode::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // The order follows the constructor: dependency 0 is the base, dependency 1 the overlay.
    // Swapping them would exchange their roles in the interleaver.
    SoundDataPtr base = Dependencies()[0]->BuildSoundData(built, player);
    SoundDataPtr overlay = Dependencies()[1]->BuildSoundData(built, player);
    return std::make_shared<SoundInterleaver>(base, overlay, area_, true, 0, false);
}

MCCache MixNode::DoBuildPreviewCache()
{
    return Dependencies()[0]->GetPreviewCache();
}

MCEnsemble MixNode::DoTransformEnsemble(const MCEnsemble& ens, int, bool, bool) const
{
    // Mixing moves no frames, so ensembles and positions pass unchanged in both directions and for
    // either dependency.
    return ens;
}

bool MixNode::DoTransformPosition(PN::SampleTime&, int, int, bool) const
{
    return true;
}

// --- assertions

AssertionCapture::AssertionCapture()
{
    // The handler holds `this`, so the capture has to stay at its address until the destructor
    // removes the handler. The destructor installs an empty one, not the previous one, so captures
    // must not overlap.
    SetAssertionHandler([this](const AssertionContext& context) { expressions_.push_back(context.expression); });
}

AssertionCapture::~AssertionCapture()
{
    SetAssertionHandler({});
}

// --- threads

void RunWithStack(size_t stackBytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The call refuses sizes below the platform's minimum, and the body then never runs.
    if (pthread_attr_setstacksize(&attributes, stackBytes) != 0)
        throw std::runtime_error("pthread_attr_setstacksize");
    pthread_t thread;
    // Without captures the lambda converts to the plain function pointer pthread_create needs; the
    // body travels as the argument. The body must handle its own exceptions, since none can cross
    // into the caller's thread.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The cast only satisfies the `void*` parameter; the thread casts back to const. The result is
    // kept so that the attributes are released before an error is thrown.
    const int error = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("pthread_create");
    // Waiting here keeps `body`, which is passed by address, alive for as long as the thread uses
    // it.
    pthread_join(thread, nullptr);
}

} // namespace PN::Testing
