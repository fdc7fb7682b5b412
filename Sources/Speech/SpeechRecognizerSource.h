#pragma once
// The recording tee: a source that passes the recorded frames through
// unchanged and feeds one of their channels to a real-time recogniser, so
// that the words come in while the recording runs. Without a recogniser (the
// model cannot be used in real time, or its engine is unavailable) it is a
// plain pass-through.
//
// Threads: DoGetSamples runs on the thread that pulls the recording chain;
// the constructor, FinishInput and every callback run on the main thread. The
// recogniser can end (an error) while the recording is still read, so the
// reading side takes its own reference under a small lock.

#include "Speech/SpeechRecognizer.h"
#include "SoundFile/SoundSource.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class SpeechRecognizerSource : public SoundSource {
public:
    using SegmentsCallback = boost::function<void(const std::vector<SpeechSegment>&)>;

    // `segments` is told each batch that stands as it came; `allSegments`,
    // after each non-empty batch, every standing segment followed by that
    // batch (a tentative batch is shown there once and then replaced). A
    // channel that the source lacks throws std::invalid_argument.
    SpeechRecognizerSource(SoundSourcePtr source, int channel, const std::string& model, bool useVad,
                           const std::string& language, SegmentsCallback segments,
                           SegmentsCallback allSegments);
    // Stops a recogniser that is still running.
    ~SpeechRecognizerSource() override;

    // The recording has stopped: the recogniser is told so once the reader has
    // read the recording's end (the frames still on their way are heard too),
    // and `flush` runs once it has made its last call (its final batch or an
    // error), or at once when there is none.
    void FinishInput(const boost::function<void()>& flush);

    // Whether a recogniser is still held (it is let go after its last call).
    bool IsRecognizing() const;

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    struct Impl;
    std::shared_ptr<Impl> pimpl_;
};

} // namespace PN
