#pragma once
// The settings of a generated signal: a handle on values shared by every copy
// and by every generator made from one, so that a change made through any
// copy reaches them all at their next read. Values are read and written
// whole (atomically): the scripts change them on the main thread while
// generators read them on others.

#include <memory>

namespace PN {

enum WaveKind { WaveSine = 0, WaveRectangle, WaveTriangle, WaveSawtooth, WaveWhiteNoise, WavePinkNoise };

class WaveGeneratorParams {
public:
    // A sine from 1000 Hz to 1000 Hz at amplitude 1, fitted to whole cycles.
    WaveGeneratorParams();
    WaveGeneratorParams(int kind, double frequency, double endFrequency, double amplitude, bool adjustFrequency);

    // A new handle on a copy of the values.
    WaveGeneratorParams Clone() const;

    int Kind() const;
    double Frequency() const;
    double EndFrequency() const;
    double Amplitude() const;
    bool AdjustFrequency() const;
    // The end frequency differs from the start.
    bool IsSweep() const { return EndFrequency() != Frequency(); }

    void SetKind(int kind);
    void SetFrequency(double frequency);
    void SetEndFrequency(double frequency);
    void SetAmplitude(double amplitude);
    void SetAdjustFrequency(bool adjust);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace PN
