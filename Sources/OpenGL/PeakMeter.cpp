/*
 * Shows a segmented bar with a held peak for each channel, a decibel scale and one loudness figure
 * for all channels together. SetValues updates the per-channel arrays, which SetChannelCount
 * resizes together, and requests a redraw; Draw only reads them and converts to decibels. The fall
 * of the bars is worked out in SetValues from the time since its last call, so it does not depend
 * on how often the meter is drawn.
 */
#include "OpenGL/PeakMeter.h"

#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/Painter.h"
#include "SoundFile/LoudnessSettings.h"
#include "Utils/Assert.h"
#include "Utils/Clock.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace PN {

namespace {

// The held peak stays this long unless a higher one comes.
constexpr double kHoldSeconds = 2.0;
// The fraction a bar keeps after one second of falling.
constexpr double kFallPerSecond = 0.02;

std::string Significant(double v, int digits)
{
    // The default stream format counts significant digits, not decimals: -12.345 with 3 digits
    // gives -12.3.
    std::ostringstream out;
    out.precision(digits);
    out << v;
    return out.str();
}

double Db(float amplitude)
{
    // Amplitude 1 gives 0 dB and 0.5 about -6; zero gives minus infinity, which the -60 dB
    // comparisons treat as silence.
    return 20 * std::log10(double(amplitude));
}

} // namespace

PeakMeter::PeakMeter(int width, int height) : OGLView(0, 0, width, height), mode_(TheLoudnessMode().Get()) {}

double PeakMeter::LevelFraction(double db)
{
    // Written as a negation so that NaN gives 0 as well.
    if (!(db > -60))
        return 0;
    if (db >= 0)
        return 1;
    // Squaring gives loud levels more of the height: -30 dB gives 0.5 squared, 0.25, and -6 dB
    // gives 0.9 squared, 0.81.
    const double f = (db + 60) / 60;
    return f * f;
}

std::string PeakMeter::PeakText(double v)
{
    const double a = std::fabs(v);
    if (a < 0.01)
        return "0";
    // Small values get fewer digits: 0.054 reads 0.05, 0.543 reads 0.54 and 12.34 reads 12.3.
    return Significant(v, a < 0.1 ? 1 : a < 1 ? 2 : 3);
}

void PeakMeter::SetValues(const std::vector<float>& peaks, const std::vector<float>& leq, LoudnessMode mode)
{
    PN_ASSERT(peaks.size() == leq.size()).Value("peaks.size()", peaks.size()).Value("leq.size()", leq.size());
    mode_ = mode;
    // Must come before the loop, which indexes the arrays by the channels of peaks.
    SetChannelCount(int(peaks.size()));
    const double now = NowSeconds();
    const double dt = now - lastUpdate_;
    lastUpdate_ = now;
    // An exponent in seconds makes the fall independent of the update rate: after 0.5 s a bar
    // keeps about 0.14 of its amplitude, roughly 17 dB less.
    const float fall = float(std::pow(kFallPerSecond, dt));
    for (size_t i = 0; i < peaks.size(); ++i) {
        displayed_[i] = std::max(peaks[i], displayed_[i] * fall);
        if (displayed_[i] >= held_[i]) {
            held_[i] = peaks[i];
            holdTimes_[i] = now;
        } else if (now - holdTimes_[i] > kHoldSeconds) {
            held_[i] = peaks[i];
        }
    }
    // Missing loudness values read as silence rather than past the input.
    for (size_t i = 0; i < loudness_.size(); ++i)
        loudness_[i] = i < leq.size() ? leq[i] : 0.0f;
    SetNeedsDisplay();
}

void PeakMeter::Reset()
{
    // Zero peaks let the bars fall at their usual rate instead of vanishing, and the loudness is
    // passed back unchanged.
    SetValues(std::vector<float>(size_t(channels_), 0.0f), loudness_, mode_);
}

bool PeakMeter::IsSilent() const
{
    // Bar and held peak must both be under -60 dB, the lower edge of the first segment, since
    // either can light one.
    for (int i = 0; i < channels_; ++i)
        if (Db(displayed_[size_t(i)]) >= -60 || Db(held_[size_t(i)]) >= -60)
            return false;
    return true;
}

void PeakMeter::SetChannelCount(int count)
{
    if (count == channels_)
        return;
    channels_ = count;
    displayed_.resize(size_t(count), 0.0f);
    loudness_.resize(size_t(count), 0.0f);
    held_.resize(size_t(count), 0.0f);
    holdTimes_.resize(size_t(count), 0.0);
    SetNeedsDisplay();
}

double PeakMeter::ChannelWidth() const
{
    // The 20 scaled pixels are the column of scale figures: width 76 at scale 1 leaves 28 for each
    // of two channels.
    return (Width() - 20 * ScaleFactor()) / channels_;
}

void PeakMeter::SetChannelWidth(double width)
{
    SetSize(int(channels_ * width + 20 * ScaleFactor()), Height());
}

int PeakMeter::PreferredWidth() const
{
    return int((channels_ * 28 + 20) * ScaleFactor());
}

int PeakMeter::MinimumWidth() const
{
    return int((channels_ * 9 + 20) * ScaleFactor());
}

int PeakMeter::MaximumWidth() const
{
    // One channel already gives 96 at scale 1; the floor of 55 takes effect with no channels,
    // where the doubled width is 40.
    return std::max(int(55 * ScaleFactor()), 2 * PreferredWidth());
}

void PeakMeter::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    // Marked here too, so that a direct DoResize, without SetSize, also redraws.
    SetNeedsDisplay();
}

void PeakMeter::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    SetNeedsDisplay();
}

void PeakMeter::Draw()
{
    if (!PrepareGL())
        return;
    Painter* p = GetPainter();
    BackgroundPainter background(p);
    const double s = ScaleFactor();
    const int W = Width();
    const int H = Height();
    background.FillRect(0, 0, 0, 0, 0, W, H);

    const int B = int(30 * s);
    const int T = int(H - 15 * s);
    const int h = int(3 * s);
    const int pitch = int(3 * s) + int(2 * s);
    // Only whole segments count: at scale 1 and height 200, B = 30, T = 185 and pitch = 5 give 31.
    // A view too low for the bars gets 0.
    const int n = std::max(0, (T - B) / pitch);
    const int small = int(11 * s);
    const bool smallAA = s > 1.5;
    const double bars = W - 20 * s;

    for (double level : {0.0, -6.0, -12.0, -20.0, -30.0, -60.0}) {
        // Runs from the middle of the first segment to the middle of the last, so the lines match
        // the bars: 31 for -60 dB and 181 for 0 dB at that size.
        const float y = float(h / 2 + B) + float(pitch * (n - 1)) * float(LevelFraction(level));
        background.FillRect(0.5f, 0.5f, 0.5f, 0, int(y), int(bars), int(y + s));
        p->DrawText(Significant(level, 3), int(W - 18 * s), int(y - 3 * s), small, smallAA, 0, 1, 0);
    }

    for (int c = 0; c < channels_; ++c) {
        const int x0 = int(c * bars / channels_);
        const int x1 = int((c + 1) * bars / channels_);
        const int inset = int(2 * s);
        background.FillRect(0, 0, 0, x0 + inset, B, x1 - inset, T);
        const double L = Db(displayed_[size_t(c)]);
        const double hold = Db(held_[size_t(c)]);
        for (int i = 0; i < n; ++i) {
            // Inverts LevelFraction to get the segment's decibel range: of 31 segments the first
            // spans -60 to about -49.2, and the last ends at 0.
            const double lo = 60 * std::sqrt(double(i) / n) - 60;
            const double hi = 60 * std::sqrt(double(i + 1) / n) - 60;
            float r = 1, g = 0.25f, b = 0.25f;
            // The upper edge decides the colour, so a segment straddling -12 or -6 dB takes the
            // louder one.
            if (hi < -12)
                r = 0.25f, g = 1;
            else if (hi < -6)
                g = 1;
            // The level lights every segment it reaches, the held peak just the one whose range
            // contains it.
            const bool lit = lo <= L || (lo <= hold && hold <= hi);
            if (!lit) {
                r *= 0.25f;
                g *= 0.25f;
                b = 0.0625f;
            }
            const int y = B + i * pitch;
            background.FillRect(r, g, b, x0 + inset, y, x1 - inset, y + h);
        }
    }

    // A narrower meter omits the peak figures, which need the preferred 28 scaled pixels per
    // channel.
    if (W >= PreferredWidth())
        for (int c = 0; c < channels_; ++c)
            p->DrawText(PeakText(Db(held_[size_t(c)])), int(c * bars / channels_ + 2), int(H - 13 * s), small,
                        smallAA, 0, 1, 0);

    double sum = 0;
    for (float v : loudness_)
        sum += v;
    // The loudness values add up as powers, hence 10 and not 20: two channels of 0.05 sum to 0.1
    // and read -10.
    p->DrawText(Significant(10 * std::log10(sum), 3), int(4 * s), int(5 * s), int(16 * s), true, 0, 1, 0);
    const char* unit = mode_ == 0 ? "RMS" : mode_ == 1 ? "LUFS" : "???";
    p->DrawText(unit, int(4 * s), int(20 * s), small, smallAA, 0, 1, 0);
}

} // namespace PN
