#pragma once
// Sample data that combines an edit node's new samples with its dependency's
// without copying either. Per channel, the frames inside the channel's area
// ranges come from `data2` (the processed data) and all others from `data1`
// (the dependency's data).
//
// The processed data's timeline: a channel's area ranges laid end to end;
// output frame k along that concatenation is frame trimHead + k of data2.
//
// Replace mode overlays the ranges on data1's timeline. Insert mode inserts
// them, so data1's frames after a range come later by the range's length.
// With `fade`, each range is joined to data1 by cross-fades of a hundredth of a
// second at both edges: in insert mode the fade-in blends with the data1 frames
// that follow the insertion point and the fade-out with those that lead up to
// it.
//
// Where data1 or data2 holds fewer frames than the area asks for (a gap before
// a range past data1's end, a processed data shorter than its ranges), those
// frames read as silence; a read that falls short of what the inner data holds
// ends the request short.

#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <vector>

namespace PN {

class SoundInterleaver : public SoundData {
public:
    // The area has one ensemble per channel of data1, on the output timeline.
    SoundInterleaver(const SoundDataPtr& data1, const SoundDataPtr& data2, const MCEnsemble& area, bool replaceMode,
                     SampleTime trimHead, bool fade);
    ~SoundInterleaver() override;

    // The output length of every channel: data1's, grown to the end of the last
    // range in replace mode, plus data2's frames after the trim in insert mode.
    static std::vector<SampleTime> ComputeFrameCounts(const SoundDataPtr& data1, const SoundDataPtr& data2,
                                                      const MCEnsemble& area, bool replaceMode, SampleTime trimHead);

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    enum class Fade { In, Out };
    // Blends the processed samples in `buffer` (m frames from output frame p0)
    // with data1 frames from `dependencyFrame` on, over the fade region [a, z).
    void CrossFade(Fade direction, SampleTime a, SampleTime z, int channel, float* buffer, SampleTime m,
                   SampleTime p0, SampleTime dependencyFrame);

    SoundDataPtr data1_;
    SoundDataPtr data2_;
    MCEnsemble area_;
    bool replaceMode_;
    SampleTime trimHead_;
    bool fade_;
    // Per channel, where each range starts on the concatenated timeline, so
    // that a request skips the ranges before it without walking them.
    std::vector<std::vector<SampleTime>> starts_;
};

} // namespace PN
