#pragma once
// `wave_generator_params` as a script-visible value class. Every copy of an
// object, and the generator of every node built with it, shares one settings
// record: a change made through any of them is heard by all of them from the
// next samples they generate. clone_params is the way to a record of one's own.

#include "Effects/WaveGeneratorParams.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {

class wave_generator_params {
public:
    wave_generator_params() = default;
    explicit wave_generator_params(WaveGeneratorParams params) : params_(std::move(params)) {}

    wave_generator_params clone_params() const { return wave_generator_params(params_.Clone()); }
    void set_kind(int kind) { params_.SetKind(kind); }
    void set_frequency(double frequency) { params_.SetFrequency(frequency); }
    void set_end_frequency(double frequency) { params_.SetEndFrequency(frequency); }
    void set_adjust_frequency(bool adjust) { params_.SetAdjustFrequency(adjust); }
    void set_amplitude(double amplitude) { params_.SetAmplitude(amplitude); }

    const WaveGeneratorParams& Get() const { return params_; }

private:
    WaveGeneratorParams params_;
};

SchemeTypeRecord* WaveGeneratorParamsTypeRecord();

} // namespace PN

PN_SCHEME_CLASS(PN::wave_generator_params, "wave_generator_params", ::PN::WaveGeneratorParamsTypeRecord());
