#pragma once
// Small edit nodes whose every answer a test can predict: an in-memory source
// that counts its renderings and can pretend to be processing, a node that
// cuts a range out, one that plays its dependency twice and one that overlays
// part of one dependency with another. Plus a way to run code on a thread with
// a small stack.

#include "EffectStack/SoundEffect.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace PN::Testing {

// Sample data held in memory, one vector per channel. With a short-read point,
// reads that reach it deliver only the frames before it, as a failing decoder would.
class MemoryData : public SoundData {
public:
    MemoryData(double frameRate, std::vector<std::vector<float>> channels);
    void SetShortReadAt(PN::SampleTime frame) { shortReadAt_ = frame; }
    float At(int channel, PN::SampleTime frame) const { return channels_[size_t(channel)][size_t(frame)]; }

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override;

private:
    std::vector<std::vector<float>> channels_;
    PN::SampleTime shortReadAt_ = -1;
};

// `frames` frames per channel; sample f of channel c is Ramp(c, f).
std::vector<std::vector<float>> RampChannels(int channels, PN::SampleTime frames, float base = 0.0f);
float Ramp(int channel, PN::SampleTime frame, float base = 0.0f);

class SourceNode : public SoundEffect {
public:
    SourceNode(int channels, double rate, PN::SampleTime frames, float base = 0.0f);

    int Builds() const { return builds_; }
    // Makes the node one that processes in the background, unfinished until
    // SetProcessed, with `pending` not yet computed.
    void SetProcessing(const MCEnsemble& pending);
    void SetProcessed(bool processed) { processed_ = processed; }
    // Markers that keep growing while the node processes.
    void SetLiveMarkers(std::vector<Marker> markers) { liveMarkers_ = std::move(markers); live_ = true; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    bool DoNeedsProcessing() const override { return needsProcessing_; }
    bool DoIsProcessed() const override { return processed_; }
    MCEnsemble DoPendingEnsemble(PendingMemo& memo) const override;
    std::vector<Marker> DoComputeMarkers() const override { return liveMarkers_; }
    bool DoHasLiveMarkers() const override { return live_; }

private:
    std::shared_ptr<MemoryData> data_;
    mutable std::atomic<int> builds_{0};
    bool needsProcessing_ = false;
    std::atomic<bool> processed_{true};
    MCEnsemble pending_;
    std::vector<Marker> liveMarkers_;
    bool live_ = false;
};

// Its dependency without the frames [cut.begin, cut.end).
class CutNode : public SoundEffect {
public:
    CutNode(const SoundEffectPtr& dependency, Range cut);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(PN::SampleTime& pos, int channel, int dep, bool forward) const override;

private:
    Range cut_;
};

// Its dependency's first `length` frames, twice.
class RepeatNode : public SoundEffect {
public:
    RepeatNode(const SoundEffectPtr& dependency, PN::SampleTime length);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(PN::SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoTransformPositions(std::vector<PN::SampleTime>& out, PN::SampleTime pos, int channel, int dep) const override;

private:
    PN::SampleTime length_;
};

// Dependency 0 with the frames of `area` replaced by dependency 1's first
// frames, laid end to end.
class MixNode : public SoundEffect {
public:
    MixNode(const SoundEffectPtr& base, const SoundEffectPtr& overlay, const MCEnsemble& area);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(PN::SampleTime& pos, int channel, int dep, bool forward) const override;

private:
    MCEnsemble area_;
};

// Collects the expressions of failed assertions while it lives.
class AssertionCapture {
public:
    AssertionCapture();
    ~AssertionCapture();
    const std::vector<std::string>& Expressions() const { return expressions_; }

private:
    std::vector<std::string> expressions_;
};

// Runs `body` on a new thread whose whole stack is `stackBytes` and waits for it.
void RunWithStack(size_t stackBytes, const std::function<void()>& body);

// All channels reading `range`.
MCEnsemble Everywhere(int channels, std::vector<Range> ranges);

} // namespace PN::Testing
