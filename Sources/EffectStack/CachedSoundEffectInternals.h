#pragma once
// Helpers shared by the files of the computed node; not for other code.

#include "EffectStack/CachedSoundEffect.h"
#include "Utils/MCEnsemble.h"
#include "Utils/Range.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace PN {

// What the filler's callbacks reach the node through: they may run after the
// node is gone (a filler is stopped on another thread), and then find no node.
struct CachedSoundEffect::Link {
    explicit Link(CachedSoundEffect* n) : node(n) {}
    std::mutex mutex;
    CachedSoundEffect* node;
};

// What the filler reads: the computation in slices, so that a stop ends the
// read in progress within a slice rather than after a whole block, and its
// frames so far are kept. Stop also tells the computation; Resume readies it
// for the next start. A read stopped before any frame returns 0, which the
// filler, having raised its own stop flag first, does not take for the end.
class CachedSoundEffect::SlicedSource : public SoundSource {
public:
    static constexpr SampleTime kSlice = 16384;

    // `live`: the inner source streams what arrives (a node that provides a
    // source, such as a recording), so a short read is all it has for now.
    SlicedSource(SoundSourcePtr inner, bool live)
        : SoundSource(inner->FrameRate(), inner->ChannelCount()), inner_(std::move(inner)), live_(live)
    {
    }
    void Stop() override
    {
        stopped_ = true;
        inner_->Stop();
    }
    void Resume() { stopped_ = false; }

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override
    {
        SampleTime done = 0;
        while (done < numSamples && !stopped_) {
            const SampleTime asked = std::min(kSlice, numSamples - done);
            const int k = inner_->GetSamples(interleaved + done * ChannelCount(), asked);
            if (k <= 0)
                break;
            done += k;
            // The filler takes a live source's short read at once rather than
            // waiting for a whole block to arrive.
            if (live_ && k < asked)
                break;
        }
        return static_cast<int>(done);
    }

private:
    SoundSourcePtr inner_;
    bool live_ = false;
    std::atomic<bool> stopped_{false};
};

// "[a, b, c]", for assertion reports.
std::string FrameCountsText(const std::vector<SampleTime>& counts);
// Each channel's area ranges laid end to end: the length of its concatenated timeline.
std::vector<SampleTime> ConcatenatedLengths(const MCEnsemble& area);
// The CacheFormat of new cache files, as an int.
std::atomic<int>& CacheFormatChoice();

} // namespace PN
