#pragma once
// Computed edit nodes whose work a test controls, and what drives them: a node
// that halves its dependency inside its area (counting the frames it computes,
// failing at a chosen frame, or holding at a gate until the test opens it), a
// streaming variant, nodes that report on demand for the processor's tests,
// the main thread's loop as a nested event loop, and a recorder of what an
// edit stack delivers.

#include "EffectStack/CachedSoundEffect.h"
#include "EffectStack/EffectStack.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PN::Testing {

// Shared by a node and every computing data it makes.
struct Computation {
    // Frames computed, summed over reads (all channels count once per frame).
    std::atomic<PN::SampleTime> framesComputed{0};
    // A read that reaches this frame of the concatenated timeline throws `failureText`.
    PN::SampleTime failAt = -1;
    std::string failureText = "The test computation failed here.";
    // A read that reaches this frame waits until Open (unless open).
    void SetGate(PN::SampleTime frame);
    void Open();
    // Waits (in real time, at most `limit`) until a read waits at the gate.
    bool WaitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool IsHeld();
    // The streaming node's source was told to stop (its filler is stopping).
    void NoteStop();
    bool WaitUntilStopSeen(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits at the gate when [first, first + count) reaches it, unless on the exempt thread.
    void PassGate(PN::SampleTime first, PN::SampleTime count);
    // Reads on this thread never wait (a test reading the node while its filler waits).
    std::thread::id exempt = std::this_thread::get_id();

    std::mutex mutex;
    std::condition_variable changed;
    PN::SampleTime gateAt = -1;
    bool open = true;
    bool held = false;
    bool stopSeen = false;
};
using ComputationPtr = std::shared_ptr<Computation>;

// Its dependency halved inside the area. Saved with the identifier "test-halving".
class HalvingEffect : public CachedSoundEffect {
public:
    HalvingEffect(const SoundEffectPtr& dependency, ComputationPtr computation = nullptr);
    HalvingEffect(const SoundEffectPtr& dependency, const MCEnsemble& area, ComputationPtr computation = nullptr);
    HalvingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    const ComputationPtr& Work() const { return computation_; }

protected:
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    ComputationPtr computation_;
};

// The same as a stream (a node that provides a source), over one dependency's whole area.
class StreamingHalvingEffect : public CachedSoundEffect {
public:
    StreamingHalvingEffect(const SoundEffectPtr& dependency, ComputationPtr computation = nullptr);
    const ComputationPtr& Work() const { return computation_; }

protected:
    SoundSourcePtr DoMakeCachedSource(AlreadyBuilt& built) const override;
    MCEnsemble DoMakeUpdatedEnsemble(Range range) override;

private:
    ComputationPtr computation_;
};

// Registers the reading factory of "test-halving".
void RegisterTestEffects();

// A node that processes without threads: it reports whenever the test says,
// and finishes when told. Its UpdateCache may hold until a gate opens (on the
// processor's updater thread) and counts its calls.
class ReportingNode : public SoundEffect {
public:
    explicit ReportingNode(const SoundEffectPtr& dependency);
    // Calls the observer (on the calling thread) as a filler's notice would.
    void Report();
    void Finish() { finished_ = true; }
    // UpdateCache gives these ranges once, then none.
    void SetNextRanges(const MCEnsemble& ranges);
    void HoldUpdates();
    void ReleaseUpdates();
    bool WaitUntilUpdateHeld(std::chrono::milliseconds limit = std::chrono::seconds(60));
    int Starts() const { return starts_; }
    int Stops() const { return stops_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    bool DoNeedsProcessing() const override { return true; }
    void DoStartProcessing(const Observer& observer) override;
    void DoStopProcessing() override;
    MCEnsemble DoUpdateCache() override;
    bool DoIsProcessed() const override { return finished_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Observer observer_;
    MCEnsemble next_;
    bool hold_ = false;
    bool holding_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<int> starts_{0}, stops_{0};
};

// Sample data whose frame f of channel c is Tone(c, f), of any length without memory.
class ToneData : public SoundData {
public:
    ToneData(double rate, int channels, PN::SampleTime frames);
    static float Tone(int channel, PN::SampleTime frame);

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override;
};

// A source node of ToneData. Its overview is a silent tree of its length
// unless `realOverview` (building a real one reads every frame).
class ToneNode : public SoundEffect {
public:
    ToneNode(int channels, double rate, PN::SampleTime frames, bool realOverview = false);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;

private:
    PN::SampleTime frames_;
    bool realOverview_;
};

// The test main loop as FinishProcessingEffect's nested event loop, installed for its life.
class TestFinishLoopScope {
public:
    TestFinishLoopScope();
    ~TestFinishLoopScope();
};

// Records the deliveries of an edit stack.
struct DeliveryLog {
    void Attach(EffectStack& stack);
    std::vector<SoundEffectPtr> nodes;
    std::vector<MCEnsemble> ranges;
    int count() const { return static_cast<int>(nodes.size()); }
};

// Reads all of a sample data (every channel, interleaved).
std::vector<float> ReadAll(SoundData& data);

// The whole area: every channel from 0 to `frames`.
MCEnsemble WholeOf(int channels, PN::SampleTime frames);

// True when both trees say the same at the first `levels` levels, queried
// pixel by pixel from frame 0; the first difference otherwise, in `why`. Trees
// spliced at frames that are not multiples of a level's pair length answer
// that level with pairs of their own alignment: compare them at level 0.
bool SameOverview(const CacheNodePtr& a, const CacheNodePtr& b, std::string& why,
                  int levels = oversamplingLevelCount);

// A tree of the given samples appended in blocks as a filler appends them.
CacheNodePtr FreshTree(const float* samples, PN::SampleTime frames);

} // namespace PN::Testing
