/*
 * Chooses the distance between labelled ticks and draws the ruler with its ticks and labels.
 * Changes of zoom, frame rate, offset or scale kind pass through Changed, which recomputes step_
 * and subdivisions_ before asking for a redraw; changes that leave the step alone call only
 * Invalidate. CalcStep picks a rule by scale kind, Draw walks multiples of step_ over the visible
 * stretch, and Label turns each into text. Steps and tick values are in audio frames, while the
 * rules reason in seconds or samples. Scale kind and time reference come from shared values that
 * the ruler observes.
 */
#include "OpenGL/WaveRuler.h"

#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Painter.h"
#include "OpenGL/WaveColors.h"
#include "Utils/Assert.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace PN {

namespace {
// Slack for rounding, so that a value a hair below a whole second or minute is still read as that
// one.
constexpr double kEpsilon = 1e-6;

std::string Format(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// s with the fewest decimals that still show it exactly (to 10⁻⁶).
std::string ShortestFixed(double s)
{
    for (int n = 0; n < 7; ++n) {
        const double scaled = s * std::pow(10.0, n);
        // The slack grows with the scaling, so it stays 10⁻⁶ in units of s. For 1.25 the test
        // fails at n = 0 and 1 and passes at n = 2.
        if (std::fabs(scaled - std::round(scaled)) <= kEpsilon * std::pow(10.0, n)) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.*f", n, s);
            return buffer;
        }
    }
    return Format("%.6f", s);
}

// Puts a space before each group of three digits counted from the right: 1234567 becomes "1 234
// 567". Pass no negative n, as the sign would be counted as a digit.
std::string Grouped(long long n)
{
    std::string digits = std::to_string(n);
    std::string out;
    const int count = static_cast<int>(digits.size());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0)
            out += ' ';
        out += digits[size_t(i)];
    }
    return out;
}

std::string TwoDigits(long long v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", v);
    return buffer;
}
} // namespace

// A function-local static, built at the first call, so it is ready whenever the first ruler is
// constructed.
TrackableValue<WaveRuler::ScaleKind>& RulerScaleKind()
{
    static TrackableValue<WaveRuler::ScaleKind> value(0);
    return value;
}

TrackableValue<bool>& UseTimeReference()
{
    static TrackableValue<bool> value(false);
    return value;
}

WaveRuler::WaveRuler(int width, int height)
    : OGLView(0, 0, width, height), scaleKindValue_(RulerScaleKind()), useTimeReference_(UseTimeReference())
{
    scaleKind_ = scaleKindValue_.Get();
    scaleKindConnection_ = scaleKindValue_.Observe([this](const ScaleKind& kind) { SetScaleKind(kind); });
    useTimeReferenceConnection_ = useTimeReference_.Observe([this](const bool&) { Invalidate(); });
    // Draw divides by step_, so it needs a value before the first drawing.
    CalcStep();
}

WaveRuler::~WaveRuler() = default;

void WaveRuler::Changed()
{
    CalcStep();
    dirty_ = true;
    SetNeedsDisplay();
}

void WaveRuler::Invalidate()
{
    dirty_ = true;
    SetNeedsDisplay();
}

void WaveRuler::SetScaleKind(ScaleKind kind)
{
    if (kind != scaleKind_) {
        scaleKind_ = kind;
        Changed();
    }
}

void WaveRuler::Zoom(double zoom)
{
    PN_ASSERT(zoom > 0 && !std::isnan(zoom) && !std::isinf(zoom)).Value("zoom", zoom);
    // NaN fails the comparison too. CalcStep divides by the zoom, so a bad value must not be
    // stored.
    if (!(zoom > 0) || std::isinf(zoom))
        return;
    if (zoom != zoom_) {
        zoom_ = zoom;
        Changed();
    }
}

void WaveRuler::SetFrameRate(double frameRate)
{
    if (frameRate != frameRate_ && frameRate > 0) {
        frameRate_ = frameRate;
        Changed();
    }
}

void WaveRuler::SetPixelOffset(SampleTime offset)
{
    if (offset == pixelOffset_)
        return;
    // Sums up the shift in pixels while tracking is on: an offset going from 100 to 130 adds -30.
    if (trackScrolling_)
        accumulatedShift_ += static_cast<int>(pixelOffset_ - offset);
    pixelOffset_ = offset;
    Changed();
}

void WaveRuler::SetShowLabels(bool show)
{
    if (show != showLabels_) {
        showLabels_ = show;
        Invalidate();
    }
}

void WaveRuler::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    Invalidate();
}

void WaveRuler::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    Invalidate();
}

void WaveRuler::CalcStep()
{
    PN_ASSERT(zoom_);
    if (zoom_ == 0)
        return;
    // Kinds 5 and 6 share their frame count with 4 and 2 and differ only in a factor of 1.001
    // applied later. Label uses the same mapping, so change both together.
    switch (scaleKind_) {
    case 0: CalcTimeStep(); break;
    case 1: CalcSampleStep(); break;
    case 2:
    case 6: CalcSMPTEStep(24); break;
    case 3: CalcSMPTEStep(25); break;
    case 4:
    case 5: CalcSMPTEStep(30); break;
    default: CalcTimeStep(); break;
    }
}

namespace {
// The last choice of both time scales: steps of 5 or 2 units.
void FinalRule(double d, double& step, int& subdivisions)
{
    // In all these rules step comes in as one unit and d is the wanted distance between labels in
    // that unit. Here d is below 5: 3 gives a step of 5, and 1.5 gives a step of 2.
    if (d >= 2) {
        step *= 5;
        subdivisions = 5;
    } else {
        step *= 2;
        subdivisions = 2;
    }
}

// Seconds to minutes, then 30 s / 15 s / 5 s style steps.
void MinutesRule(double d, double& step, int& subdivisions)
{
    // Moves from seconds to minutes when needed: 100 s becomes 1.67 minutes and ends as a step of
    // 2 minutes. Without that, 40 s gives 60 s in four parts, 20 s gives 30 s in two and 7 s gives
    // 15 s in three.
    while (d >= 60) {
        d /= 60;
        step *= 60;
    }
    if (d >= 30) {
        step *= 60;
        subdivisions = 4;
    } else if (d >= 15) {
        step *= 30;
        subdivisions = 2;
    } else if (d >= 5) {
        step *= 15;
        subdivisions = 3;
    } else {
        FinalRule(d, step, subdivisions);
    }
}

// Steps of 1, 2 and 5 times a power of ten of the unit.
void DecadeRule(double d, double& step, int& subdivisions)
{
    // Brings d into 1 to 10 and scales the unit to match: 0.03 becomes 3 with a unit of 0.01, so
    // the step is 0.05. The test d > 0 keeps a zero from looping for ever.
    while (d >= 10) {
        d /= 10;
        step *= 10;
    }
    while (d < 1 && d > 0) {
        d *= 10;
        step /= 10;
    }
    if (d >= 5) {
        step *= 10;
        subdivisions = 5;
    } else {
        FinalRule(d, step, subdivisions);
    }
}

// Above an hour: 1, 2 and 5 times powers of ten of an hour.
void HoursRule(double d, double& step, int& subdivisions)
{
    step *= 3600;
    DecadeRule(d / 3600, step, subdivisions);
}
} // namespace

void WaveRuler::CalcTimeStep()
{
    // Labels should be about 100 pixels apart, times the display scale. At zoom 0.01 and a rate of
    // 40000, 100 pixels are 10000 frames or 0.25 s, which gives a step of 0.5 s, or 200 pixels.
    const double m = std::trunc(ScaleFactor() * 100);
    const double R = frameRate_;
    double d = m / zoom_ / R;
    PN_ASSERT(d != 0).Value("MinStep", m).Value("zoom_", zoom_).Value("frameRate_", frameRate_);
    step_ = R;
    if (d >= 5 && d < 3600) {
        MinutesRule(d, step_, subdivisions_);
        return;
    }
    if (d >= 3600) {
        HoursRule(d, step_, subdivisions_);
        return;
    }
    DecadeRule(d, step_, subdivisions_);
}

void WaveRuler::CalcSampleStep()
{
    const double m = std::trunc(ScaleFactor() * 100);
    double c = m / zoom_;
    step_ = 1;
    DecadeRule(c, step_, subdivisions_);
    // Nothing lies between two samples, so the step stops at 1 and then has no minor ticks. At
    // zoom 200 the wanted distance is half a sample and ends here as 1.
    if (step_ < 1)
        step_ = 1;
    if (step_ == 1)
        subdivisions_ = 0;
}

void WaveRuler::CalcSMPTEStep(int fps)
{
    const double m = std::trunc(ScaleFactor() * 100);
    // Audio frames in one timecode second, which is longer by 1.001 for kinds 5 and 6.
    const double R = frameRate_ * (scaleKind_ == 5 || scaleKind_ == 6 ? 1.001 : 1.0);
    const double e = m / zoom_ / R;
    PN_ASSERT(e != 0).Value("MinStep", m).Value("zoom_", zoom_).Value("frameRate_", frameRate_);
    step_ = R;
    if (e >= 5 && e < 3600) {
        // From here the ranges of e choose the step: one timecode frame, a few frames, 1 s, 5 s,
        // then the minute and hour rules.
        MinutesRule(e, step_, subdivisions_);
    } else if (e < 1.0 / fps) {
        step_ = R / fps;
        subdivisions_ = 1;
    } else if (e < 0.2) {
        // 24 does not divide by 5, so it takes 6 frames, a quarter second. The others take 5
        // frames: 0.2 s at 25 and a sixth of a second at 30.
        if (fps == 24) {
            step_ = R * 0.25;
            subdivisions_ = 6;
        } else {
            step_ = R / (fps / 5);
            subdivisions_ = 5;
        }
    } else if (e < 1) {
        step_ = R;
        subdivisions_ = fps;
    } else if (e < 5) {
        step_ = 5 * R;
        subdivisions_ = 5;
    } else {
        HoursRule(e, step_, subdivisions_);
    }
}

// Prints the largest unit needed and pads the smaller ones: 3725.5 gives "1:02:05.5" and 60 gives
// "1:00". Below a minute a unit follows, so 0.25 gives "250 ms". The limits sit just under the
// round values so that rounding errors do not choose the smaller unit.
std::string WaveRuler::TimeText(double s)
{
    std::string out;
    if (s < 0) {
        out = "-";
        s = -s;
    }
    bool hours = false, minutes = false;
    if (s > 3599.999999) {
        const long long h = static_cast<long long>(s + kEpsilon) / 3600;
        out += std::to_string(h) + ":";
        s -= 3600.0 * static_cast<double>(h);
        hours = true;
    }
    if (hours || s > 59.999999) {
        const long long mn = static_cast<long long>(s + kEpsilon) / 60;
        out += (hours ? TwoDigits(mn) : std::to_string(mn)) + ":";
        s -= 60.0 * static_cast<double>(mn);
        minutes = true;
    }
    if (minutes) {
        if (s < 9.999999)
            out += "0";
        // After the subtractions s can be a tiny amount off zero, even below it, and is then
        // printed as a plain 0.
        out += std::fabs(s) < kEpsilon ? std::string("0") : ShortestFixed(s);
        return out;
    }
    if (std::fabs(s) < kEpsilon)
        return out + "0 s";
    if (s < 0.000999)
        return out + Format("%.0f", std::floor(s * 1e6 + 0.5)) + " \xC2\xB5s";
    if (s < 0.999999)
        return out + Format("%.7g", s * 1000) + " ms";
    return out + Format("%.7g", s) + " s";
}

std::string WaveRuler::SampleText(double frames)
{
    const long long n = static_cast<long long>(frames);
    // Zero divides by everything and would otherwise come out as "0G".
    if (n == 0)
        return "0";
    const long long a = n < 0 ? -n : n;
    std::string out = n < 0 ? "-" : "";
    // A suffix is used only when no digits are lost: 2000 gives "2K", 1500000 gives "1 500K" and
    // 1500 stays "1 500".
    if (a % 1000000000LL == 0)
        return out + Grouped(a / 1000000000LL) + "G";
    if (a % 1000000LL == 0)
        return out + Grouped(a / 1000000LL) + "M";
    if (a % 1000LL == 0)
        return out + Grouped(a / 1000LL) + "K";
    return out + Grouped(a);
}

std::string WaveRuler::SMPTEText(double s, int fps)
{
    std::string out;
    if (s < 0) {
        out = "-";
        s = -s;
    }
    // The cast comes before the division, so this is whole seconds divided as integers. At 24
    // frames a second, 3661.5 gives "1:01:01:12".
    const long long hours = static_cast<long long>(s + kEpsilon) / 3600;
    double rest = s - 3600.0 * static_cast<double>(hours);
    const long long minutes = static_cast<long long>(rest + kEpsilon) / 60;
    rest -= 60.0 * static_cast<double>(minutes);
    const long long seconds = static_cast<long long>(rest + kEpsilon);
    const long long frames = static_cast<long long>(fps * (rest - static_cast<double>(seconds)) + kEpsilon);
    return out + std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds) + ":" +
           TwoDigits(std::max(0LL, frames));
}

std::string WaveRuler::Label(double v) const
{
    const double R = frameRate_;
    switch (scaleKind_) {
    case 0: return TimeText(v / R);
    case 1: return SampleText(v);
    case 2: return SMPTEText(v / R, 24);
    case 3: return SMPTEText(v / R, 25);
    case 4: return SMPTEText(v / R, 30);
    // Divides by the same stretched second that CalcSMPTEStep builds its steps from, so ticks fall
    // on whole timecode values.
    case 5: return SMPTEText(v / (R * 1.001), 30);
    case 6: return SMPTEText(v / (R * 1.001), 24);
    default: PN_ASSERT(false); return "";
    }
}

void WaveRuler::Draw()
{
    if (!dirty_ && accumulatedShift_ == 0)
        return;
    const int width = Width(), height = Height();
    // o is the pixel of value 0, so v appears at zoom_ * v + o. The half zoom moves a tick to the
    // middle of its sample once samples are wide: 10 pixels at zoom 20.
    double o = zoom_ * 0.5 + static_cast<double>(pixelOffset_);
    if (UseTimeReference().Get())
        o -= static_cast<double>(timeReference_) * zoom_;
    const auto xOf = [&](double v) { return static_cast<int>(std::floor(zoom_ * v + o)); };
    // a is the last multiple of the step at or before the left side, so that minor ticks and a
    // label reaching in from there are drawn. b is the first multiple beyond the right side and is
    // itself left out.
    const double a = std::floor(((1 - o) / zoom_) / step_) * step_;
    const double b = std::floor(((width - o) / zoom_) / step_ + 1) * step_;
    const int x0 = std::max(0, xOf(a)), x1 = std::min(width, xOf(b));
    // dirty_ stays set on this way out, so the next Draw tries again.
    if (!PrepareGL(x0, 0, x1 - x0, height))
        return;
    Painter* p = GetPainter();
    const float t = DarkAppearance().Get() ? 1.0f : 0.0f, u = 1 - t;
    const auto grey = [&](float g, int xa, int ya, int xb, int yb) { p->FillRect(g, g, g, xa, ya, xb, yb); };
    BackgroundPainter(p).FillBackground(x0, 0, x1, height);
    const double scale = ScaleFactor();
    const bool large = scale > 1.5;
    if (!large) {
        grey(0.5f, x0, 4, x1, 5);
        grey(t, x0, 3, x1, 4);
        grey(u, x0, 2, x1, 3);
    } else {
        grey(1.0f, x0, 5, x1, 6);
        grey(0.25f, x0, 6, x1, 7);
        grey(0.5f, x0, 7, x1, 8);
    }
    const auto tick = [&](int x, bool major) {
        if (!large) {
            const int top = major ? 9 : 7;
            grey(u, x + 1, 4, x + 2, top);
            grey(t, x, 4, x + 1, top);
        } else {
            const int top = major ? 18 : 14;
            grey(0.5f, x - 1, 7, x, top);
            grey(0.25f, x, 7, x + 1, top);
            grey(1.0f, x + 1, 7, x + 2, top);
        }
    };
    for (double v = a; v < b; v += step_) {
        // With 0 or 1 subdivisions this loop does not run and only the major tick is drawn.
        for (int i = 1; i < subdivisions_; ++i)
            tick(static_cast<int>(std::floor(((i * step_) / subdivisions_ + v) * zoom_ + o)), false);
        tick(xOf(v), true);
    }
    if (debugColors_) {
        // The generator is static, so the colour varies from one redraw to the next and makes
        // repaints visible.
        static std::minstd_rand random;
        std::uniform_int_distribution<int> component(0, 32767);
        p->FillRect(component(random) / 32767.0f, component(random) / 32767.0f, component(random) / 32767.0f, x0,
                    (height - 2) / 2, x1, (height + 2) / 2);
    }
    if (showLabels_) {
        const int size = static_cast<int>(scale * RulerFontSize());
        // A second pass, so that text lies over ticks already drawn.
        for (double v = a; v < b; v += step_) {
            if (!large)
                p->DrawText(Label(v), xOf(v) + 3, 8, size, RulerFontAntialias(), t, t, t);
            else
                p->DrawText(Label(v), xOf(v) + 4, 16, size, RulerFontAntialias(), t, t, t);
        }
    }
    dirty_ = false;
}

} // namespace PN
