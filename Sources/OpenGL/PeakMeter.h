#pragma once
// The level meter at the canvas's right edge: one LED bar per channel with a
// peak-hold segment, a dB scale, each channel's held peak as a number and the
// summed loudness of all channels. It moves only when fed: the bars fall off
// by the time between two readings. Main thread only.

#include "OpenGL/OGLView.h"
#include "SoundFile/LoudnessMeter.h"

#include <vector>

namespace PN {

class PeakMeter : public OGLView {
public:
    PeakMeter(int width, int height);

    // Linear peaks and mean-square powers, one per channel.
    void SetValues(const std::vector<float>& peaks, const std::vector<float>& leq, LoudnessMode mode);
    // A reading of silence, to let the bars fall off after the stream stopped.
    void Reset();
    bool IsSilent() const;
    void SetChannelCount(int count);
    int ChannelCount() const { return channels_; }
    double ChannelWidth() const;
    void SetChannelWidth(double width);
    int PreferredWidth() const;
    int MinimumWidth() const;
    int MaximumWidth() const;
    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void Invalidate() { SetNeedsDisplay(); }

    float DisplayedPeak(int channel) const { return displayed_.at(size_t(channel)); }
    float HeldPeak(int channel) const { return held_.at(size_t(channel)); }

    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void Draw() override;

    // The text of the held peak above a channel's bar.
    static std::string PeakText(double db);
    // The fraction of the bar's height at which a level in dB sits.
    static double LevelFraction(double db);

private:
    int channels_ = 0;
    double lastUpdate_ = 0;
    LoudnessMode mode_;
    std::vector<float> displayed_;
    std::vector<float> loudness_;
    std::vector<float> held_;
    std::vector<double> holdTimes_;
    WaveViewInterface* host_ = nullptr;
};

} // namespace PN
