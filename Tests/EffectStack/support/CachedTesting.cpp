/*
 * Runs edit nodes whose computation a test can hold, fail and count. A read of a halving node
 * enters HalvingData, which passes the gate of the shared Computation, then checks the failure
 * frame, and only then reads the area and scales it. A gate has to be set before the read it
 * should catch, and Open has to follow, or that read keeps waiting. ToneNode supplies samples
 * computed from the frame number, and ReportingNode stands in for a processing node by calling the
 * observer it was started with. The functions at the end read whole data and compare overview
 * trees.
 */
#include "EffectStack/support/CachedTesting.h"

#include "EffectStack/EffectRegistry.h"
#include "SoundFile/Scrambling.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Serial.h"
#include "Support/TestMainLoop.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PN::Testing {

// --- Computation

void Computation::SetGate(PN::SampleTime frame)
{
    // Clearing `open` is what arms the gate: a new Computation starts open, so reads run freely
    // until this call. After Open the gate stays open until the next SetGate.
    std::lock_guard<std::mutex> lock(mutex);
    gateAt = frame;
    open = false;
}

void Computation::Open()
{
    {
        // `open` changes under the mutex so that a reader between testing it and going to sleep
        // can't miss the wake-up. The lock ends before the notice, so the woken thread can take
        // the mutex at once.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    changed.notify_all();
}

bool Computation::WaitUntilHeld(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns true at once when a read is already held, and false when the limit passes without
    // one. One condition variable serves `held`, `open` and `stopSeen`, so every wait needs its
    // own predicate and every notice goes to all waiters.
    return changed.wait_for(lock, limit, [this] { return held; });
}

bool Computation::IsHeld()
{
    std::lock_guard<std::mutex> lock(mutex);
    return held;
}

void Computation::NoteStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Nothing here clears this again, so after the first stop each later WaitUntilStopSeen
        // succeeds immediately.
        stopSeen = true;
    }
    changed.notify_all();
}

bool Computation::WaitUntilStopSeen(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return stopSeen; });
}

void Computation::PassGate(PN::SampleTime first, PN::SampleTime count)
{
    // By default this is the thread that created the Computation. It must get through a closed
    // gate, because it is usually the one that has to call Open.
    if (std::this_thread::get_id() == exempt)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    // The range is half open: with the gate at 100, a read of 50 frames from 50 covers 50 to 99
    // and passes, while one starting at 100 is held.
    if (open || gateAt < first || gateAt >= first + count)
        return;
    held = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets IsHeld and Open take it meanwhile. `held` is set
    // before the notice so that WaitUntilHeld finds it true when it wakes.
    changed.wait(lock, [this] { return open; });
    held = false;
}

namespace {

// The area's samples halved, on the concatenated timeline.
class HalvingData : public SoundData {
public:
    // The base is initialised before the members, so rate, channels and counts are taken from
    // `area` before it is moved away.
    HalvingData(SoundDataPtr area, ComputationPtr computation)
        : SoundData(area->FrameRate(), area->ChannelCount(), area->FrameCounts()), area_(std::move(area)),
          computation_(std::move(computation))
    {
    }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        // The gate comes before the failure check, so a test can hold a read and then let it fail.
        // A failing read throws before anything is read or counted.
        computation_->PassGate(first, count);
        if (computation_->failAt >= first && computation_->failAt < first + count)
            throw std::runtime_error(computation_->failureText);
        // The area may give fewer frames than asked, so only the `n` delivered are scaled and
        // counted. Three frames of two channels scale six values but add 3 to the count.
        const int n = area_->GetSamples(interleaved, first, count);
        for (PN::SampleTime i = 0; i < PN::SampleTime(n) * ChannelCount(); ++i)
            interleaved[i] *= 0.5f;
        computation_->framesComputed += n;
        return n;
    }

private:
    SoundDataPtr area_;
    ComputationPtr computation_;
};

ComputationPtr OrNew(ComputationPtr computation)
{
    // Replaces null, so that the data and sources can use their computation without testing it.
    return computation ? computation : std::make_shared<Computation>();
}

} // namespace

// --- HalvingEffect

HalvingEffect::HalvingEffect(const SoundEffectPtr& dependency, ComputationPtr computation)
    : CachedSoundEffect(dependency, true, false), computation_(OrNew(std::move(computation)))
{
}

HalvingEffect::HalvingEffect(const SoundEffectPtr& dependency, const MCEnsemble& area, ComputationPtr computation)
    : CachedSoundEffect(dependency, area, true, false), computation_(OrNew(std::move(computation)))
{
}

// A node read back gets a Computation of its own: its count starts at zero and its gate is open,
// whatever the saved node's state was.
HalvingEffect::HalvingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies), computation_(std::make_shared<Computation>())
{
}

SoundDataPtr HalvingEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    // Every data made by this node shares one Computation, so counts add up across them and one
    // gate holds them all.
    return std::make_shared<HalvingData>(MakeAreaData(built, player), computation_);
}

void HalvingEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    // Has to equal the string given to RegisterEffectDeserializer below, or a saved node can't be
    // matched to its factory.
    value.Member("id").Set("test-halving");
}

void RegisterTestEffects()
{
    RegisterEffectDeserializer("test-halving",
                               [](Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies) {
                                   return SoundEffectPtr(new HalvingEffect(value, dependencies));
                               });
}

// --- StreamingHalvingEffect

StreamingHalvingEffect::StreamingHalvingEffect(const SoundEffectPtr& dependency, ComputationPtr computation)
    : CachedSoundEffect(dependency, true, true), computation_(OrNew(std::move(computation)))
{
    // The length comes from the cache the base constructor has set up, so it can't be passed to
    // that constructor.
    SetSourceFrameCount(MCCacheMaxFrameCount(UpdatedCache()));
}

namespace {

// Tells the computation when its reader is told to stop.
class NotingSource : public SoundDataSource {
public:
    NotingSource(SoundDataPtr data, ComputationPtr computation)
        : SoundDataSource(std::move(data), false, 0), computation_(std::move(computation))
    {
    }
    // Only records the stop and doesn't open the gate. A held read therefore stays held, and a
    // test can see the stop arrive before it calls Open.
    void Stop() override { computation_->NoteStop(); }

private:
    ComputationPtr computation_;
};

} // namespace

SoundSourcePtr StreamingHalvingEffect::DoMakeCachedSource(AlreadyBuilt& built) const
{
    // Data and source get the same Computation, so held reads and stops are seen through one
    // object.
    auto data = std::make_shared<HalvingData>(MakeAreaData(built, false), computation_);
    return std::make_shared<NotingSource>(data, computation_);
}

MCEnsemble StreamingHalvingEffect::DoMakeUpdatedEnsemble(Range range)
{
    // Each channel is mapped through its own area, since the areas of two channels may differ.
    MCEnsemble result(ChannelCount());
    for (int c = 0; c < ChannelCount(); ++c)
        result.Channel(c) = Scrambling(Area().Channel(c)).ScrambleRange(range).ToEnsemble();
    return result;
}

// --- ReportingNode

ReportingNode::ReportingNode(const SoundEffectPtr& dependency) : SoundEffect(dependency, -1, -1) {}

void ReportingNode::Report()
{
    // The observer is copied under the lock and called without it, so it may call back into this
    // node, whose mutex isn't recursive. Before processing starts it is empty and nothing happens.
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
    }
    if (observer)
        observer();
}

void ReportingNode::SetNextRanges(const MCEnsemble& ranges)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces ranges not yet taken; it doesn't add to them.
    next_ = ranges;
}

void ReportingNode::HoldUpdates()
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

void ReportingNode::ReleaseUpdates()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
    }
    changed_.notify_all();
}

bool ReportingNode::WaitUntilUpdateHeld(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return holding_; });
}

SoundDataPtr ReportingNode::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return Dependency()->BuildSoundData(built, player);
}

MCCache ReportingNode::DoBuildPreviewCache()
{
    return Dependency()->GetPreviewCache();
}

void ReportingNode::DoStartProcessing(const Observer& observer)
{
    ++starts_;
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = observer;
}

void ReportingNode::DoStopProcessing()
{
    // The observer is kept, so a Report after the stop still reaches it, like a late notice.
    ++stops_;
}

MCEnsemble ReportingNode::DoUpdateCache()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_) {
        holding_ = true;
        changed_.notify_all();
        // The mutex is free during this wait, so ReleaseUpdates and SetNextRanges can run. `next_`
        // is read only afterwards, so ranges set while the update is held are returned by this
        // same call.
        changed_.wait(lock, [this] { return !hold_; });
        holding_ = false;
    }
    // An ensemble without channels means that none were set; the caller then gets an empty one
    // with the node's channel count. Clearing `next_` afterwards hands each set over just once.
    MCEnsemble ranges = next_.ChannelCount() ? next_ : MCEnsemble(ChannelCount());
    next_ = MCEnsemble();
    return ranges;
}

// --- ToneData and ToneNode

ToneData::ToneData(double rate, int channels, PN::SampleTime frames) : SoundData(rate, channels, frames) {}

float ToneData::Tone(int channel, PN::SampleTime frame)
{
    // Cheap and never periodic within an hour: a multiplicative hash, as a sample in [-1, 1).
    const uint32_t h = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
    // The upper 16 bits, taken as signed, run from -32768 to 32767. Frame 1 of channel 0 gives
    // -25033, which becomes about -0.764.
    return static_cast<float>(static_cast<int32_t>(h) >> 16) / 32768.0f;
}

int ToneData::DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count)
{
    // Values depend on the absolute frame, so a range reads the same however it is split into
    // calls.
    for (PN::SampleTime f = 0; f < count; ++f)
        for (int c = 0; c < ChannelCount(); ++c)
            interleaved[f * ChannelCount() + c] = Tone(c, first + f);
    return static_cast<int>(count);
}

ToneNode::ToneNode(int channels, double rate, PN::SampleTime frames, bool realOverview)
    : SoundEffect(channels, rate), frames_(frames), realOverview_(realOverview)
{
}

SoundDataPtr ToneNode::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    return std::make_shared<ToneData>(FrameRate(), ChannelCount(), frames_);
}

MCCache ToneNode::DoBuildPreviewCache()
{
    // All channels share this one node, so a very long tone costs no sample memory.
    if (!realOverview_)
        return MCCache(ChannelCount(), CacheNodePtr(new CacheNode(frames_)));
    MCCache trees(ChannelCount());
    std::vector<float> samples(static_cast<size_t>(frames_));
    for (int c = 0; c < ChannelCount(); ++c) {
        for (PN::SampleTime f = 0; f < frames_; ++f)
            samples[static_cast<size_t>(f)] = ToneData::Tone(c, f);
        trees[c] = FreshTree(samples.data(), frames_);
    }
    return trees;
}

// --- the nested loop

namespace {

class TestNestedLoop : public NestedEventLoop {
public:
    void Run() override
    {
        PNTest::TestMainLoop::Instance().RunUntil([this] { return exit_; }, std::chrono::minutes(5));
        // Reset after the run and not before it, so an Exit that comes before Run still ends it,
        // and the loop can be used again. The flag has no lock, so Exit belongs on the thread that
        // runs the loop.
        exit_ = false;
    }
    void Exit() override { exit_ = true; }

private:
    bool exit_ = false;
};

} // namespace

TestFinishLoopScope::TestFinishLoopScope()
{
    SetFinishProcessingLoop([] { return std::unique_ptr<NestedEventLoop>(new TestNestedLoop); });
}

TestFinishLoopScope::~TestFinishLoopScope()
{
    // Installs an empty function and not the previous loop, so these scopes must not be nested:
    // the inner one's end would remove the outer one's loop.
    SetFinishProcessingLoop({});
}

// --- helpers

void DeliveryLog::Attach(EffectStack& stack)
{
    // Keeps references to the log and the stack, so both must outlive the callback. Taking the
    // updates at each delivery keeps `ranges[i]` paired with `nodes[i]`.
    stack.SetUpdateCallback([this, &stack](const SoundEffectPtr& node) {
        nodes.push_back(node);
        ranges.push_back(stack.TakeUpdates());
    });
}

std::vector<float> ReadAll(SoundData& data)
{
    const PN::SampleTime frames = data.MaxFrameCount();
    std::vector<float> samples(static_cast<size_t>(frames * data.ChannelCount()));
    constexpr PN::SampleTime kChunk = 1 << 16;
    for (PN::SampleTime f = 0; f < frames; f += kChunk) {
        // The last chunk is cut to what remains: 150000 frames are read as 65536, 65536 and 18928.
        // Values a read leaves unwritten stay 0.
        const PN::SampleTime n = std::min(kChunk, frames - f);
        data.GetSamples(samples.data() + f * data.ChannelCount(), f, n);
    }
    return samples;
}

MCEnsemble WholeOf(int channels, PN::SampleTime frames)
{
    MCEnsemble area(channels);
    for (int c = 0; c < channels; ++c)
        area.Channel(c).Add(Range{0, frames});
    return area;
}

bool SameOverview(const CacheNodePtr& a, const CacheNodePtr& b, std::string& why, int levels)
{
    if (!a || !b) {
        why = "a tree is missing";
        return false;
    }
    // Compared first, because the pixel count below is taken from `a` and used for both trees.
    if (a->FrameCount() != b->FrameCount()) {
        why = "frame counts " + std::to_string(a->FrameCount()) + " and " + std::to_string(b->FrameCount());
        return false;
    }
    for (int level = 0; level < std::min(levels, oversamplingLevelCount); ++level) {
        const PN::SampleTime factor = OversamplingFactors[static_cast<size_t>(level)];
        // Rounded up so that a partial last pixel is compared too: 1000 frames at a factor of 256
        // make 4 pixels. Each pixel takes two floats.
        const PN::SampleTime pixels = (a->FrameCount() + factor - 1) / factor;
        if (pixels == 0)
            break;
        std::vector<float> pa(static_cast<size_t>(pixels) * 2), pb(pa.size());
        const bool okA = a->GetMinMax(pa.data(), 1.0 / static_cast<double>(factor), 0.0, static_cast<int>(pixels));
        const bool okB = b->GetMinMax(pb.data(), 1.0 / static_cast<double>(factor), 0.0, static_cast<int>(pixels));
        if (okA != okB || pa != pb) {
            // Counts floats, not pixels: 7 is the second value of pixel 3. When only the two
            // results differ, it equals the array's size.
            const auto at = std::mismatch(pa.begin(), pa.end(), pb.begin()).first - pa.begin();
            why = "level " + std::to_string(level) + " differs at value " + std::to_string(at);
            return false;
        }
        // One pixel already spans the whole tree, so the comparison ends here.
        if (pixels == 1)
            break;
    }
    return true;
}

CacheNodePtr FreshTree(const float* samples, PN::SampleTime frames)
{
    // A million frames are appended as 409600, 409600 and 180800. With no frames the empty
    // starting tree is returned.
    constexpr PN::SampleTime kBlock = 409600;
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (PN::SampleTime f = 0; f < frames; f += kBlock)
        tree = tree->Append(tree, samples + f, std::min(kBlock, frames - f));
    return tree;
}

} // namespace PN::Testing
