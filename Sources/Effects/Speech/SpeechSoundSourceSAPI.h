#pragma once
// The speech of one text as a mono sound source. A thread ("SAPI Speech
// Synthesis") runs the speech engine into a ring buffer of one second at the
// engine's rate; reads take the ring's samples through a frame-rate converter
// to the source's rate, waiting while synthesis is behind.
//
// Stop (or destruction) ends the synthesis, wakes a waiting reader, which then
// gets the end of the data, and joins the thread.

#include "SoundFile/SoundSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace PN {

class RingBuffer;

class SpeechSoundSourceSAPI : public SoundSource {
public:
    // Starts synthesising at once. Throws when the engine cannot be started or
    // `frameRate` is one the converter refuses.
    SpeechSoundSourceSAPI(double frameRate, std::string voiceId, double rate, double pitch, std::string text);
    ~SpeechSoundSourceSAPI() override;

    // Throws std::runtime_error "boost thread: trying joining itself" when called
    // from the synthesis thread.
    void Stop() override;

    // Whether reads go through a frame-rate converter (the rate is not the engine's).
    bool Converts() const { return converter_ != nullptr; }

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    void Run();
    void Synthesize();
    bool StopRequested();

    std::shared_ptr<RingBuffer> ring_;
    SoundSourcePtr converter_; // present when the source's rate is not the ring's
    std::thread thread_;
    std::mutex mutex_;
    bool stop_ = false; // guarded by mutex_
    const std::string voiceId_;
    const double rate_;
    const double pitch_;
    const std::string text_;
};

} // namespace PN
