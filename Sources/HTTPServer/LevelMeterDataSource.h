#pragma once
// A source that shows every block it passes on to a level meter.

#include "HTTPServer/Streamable.h"
#include "SoundFile/SoundSource.h"

namespace PN {

class LevelMeterDataSource : public SoundSource {
public:
    // Takes the wrapped source's frame rate and channel count. Reading with
    // an empty meter throws boost::bad_function_call.
    LevelMeterDataSource(SoundSourcePtr source, LevelMeter meter);

    // Passed on, as every wrapping source does, so the chain below hears that reading ended.
    void Stop() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    SoundSourcePtr source_;
    LevelMeter meter_;
    SampleTime passed_ = 0;
};

} // namespace PN
