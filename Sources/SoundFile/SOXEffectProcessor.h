#pragma once
// Runs one effect of libsox over a source and is itself a source. It lives with
// the sample files rather than with the effects because the frame-rate
// converter needs it, and the effects sit above this library.

#include "SoundFile/SoundSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PN {

class SOXEffectProcessor : public SoundSource {
public:
    // Runs `effectName` with `options` over `input`. A non-positive outputRate
    // means the input's rate. `onDestruction`, when set, runs once after the
    // effect is gone. Throws std::runtime_error when the effect cannot be found,
    // created, given its options or started.
    SOXEffectProcessor(const std::string& effectName, const SoundSourcePtr& input,
                       const std::vector<std::string>& options, double outputRate,
                       std::function<void()> onDestruction = {});
    ~SOXEffectProcessor() override;

    // Reads about a sixtieth of a second of input per step (64 to 1024 frames)
    // instead of 1024 frames. The step is the least read: a caller asking for
    // more output at once gets its input read in one larger block.
    void ComputeBufferSize();
    int BufferSize() const;
    // One instance for an effect that handles all channels, else one per channel.
    int InstanceCount() const;

    // Stops the input every time, and the effect once.
    void Stop() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Initialises libsox once per process; every user of libsox goes through here.
void InitSOX();

// Runs `function` under the process-wide lock of libsox's set-up calls.
void WithSOXLock(const std::function<void()>& function);

} // namespace PN
