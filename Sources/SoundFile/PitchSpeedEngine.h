#pragma once
// Time stretching and pitch shifting as a source: the settings record, the
// abstract engine that reads an input source and produces output whose length,
// pitch and formants are scaled, the registry of engine factories by index, and
// the source through which the player plays at another speed.
//
// The engines themselves live with the effects; this interface sits here so
// that the player can varispeed without depending on them.

#include "SoundFile/SoundSource.h"

#include <atomic>
#include <functional>
#include <memory>

namespace PN {

struct PitchSpeedParams {
    double time = 1.0;    // output length = input length × time
    double pitch = 1.0;   // 2.0 is one octave up
    int quality = 1;      // engine quality index
    double formant = 1.0; // formant factor
    int lambda = 3;       // engine style index
    bool doPitchCorrection = false; // retune to `tuning` instead of time, pitch and formant
    double tuning = 440.0;          // Hz
    double slurSpeed = 0.0;         // seconds a retuning glides over

    friend bool operator==(const PitchSpeedParams&, const PitchSpeedParams&) = default;
};

// The defaults with `pitch`, and time = 1 / speed; a speed of 0 is logged and
// keeps time 1.0.
PitchSpeedParams MakeParams(double pitch, double speed);

// Produces the stretched output of its input. The settings record is replaced
// whole and atomically, from any thread; an engine reads it once per read.
class PitchSpeedEngine : public SoundSource {
public:
    PitchSpeedEngine(double frameRate, int channelCount);
    ~PitchSpeedEngine() override;

    void SetParams(const PitchSpeedParams& params);
    // time = 1 / speed (not checked for 0), pitch as given, the rest unchanged.
    void SetTimeAndPitch(double pitch, double speed);
    std::shared_ptr<const PitchSpeedParams> Params() const { return params_.load(); }

    // Input frames used so far.
    virtual SampleTime InputFramesConsumed() const = 0;

protected:
    // Called after every change of the settings record.
    virtual void ParamsChanged() {}

private:
    std::atomic<std::shared_ptr<const PitchSpeedParams>> params_;
};

// The flag says that the record's pitch may change while the engine runs (the
// player sets it), so that an engine can keep such changes smooth at a cost
// that a constant pitch need not pay.
using PitchSpeedEngineFactory =
    std::function<std::unique_ptr<PitchSpeedEngine>(const SoundSourcePtr& input, const PitchSpeedParams&, bool flag)>;

// The registry is filled at start-up, before any engine is made, and only read
// afterwards.
void RegisterPitchSpeedEngine(int index, PitchSpeedEngineFactory factory);
bool FindPitchSpeedEngine(int index);
// Null when nothing is registered under the index.
std::unique_ptr<PitchSpeedEngine> MakePitchSpeedEngine(int index, const SoundSourcePtr& input,
                                                       const PitchSpeedParams& params, bool flag);

// The player's varispeed source. The engine reads the current input through a
// callback, so the input can be replaced under a running engine.
class PitchSpeedSource : public SoundSource {
public:
    // Throws when no engine is registered under the index.
    PitchSpeedSource(int engineIndex, const SoundSourcePtr& input, const PitchSpeedParams& params);
    PitchSpeedSource(int engineIndex, const SoundSourcePtr& input, double pitch, double speed);
    ~PitchSpeedSource() override;

    void SetSource(SoundSourcePtr input);
    void SetTimeAndPitch(double pitch, double speed);
    SampleTime InputFramesConsumed() const;

protected:
    int DoGetSamples(float* interleaved, SampleTime frames) override;

private:
    int ReadInput(float* out, SampleTime frames);

    SoundSourcePtr input_;
    std::unique_ptr<PitchSpeedEngine> engine_;
};

} // namespace PN
