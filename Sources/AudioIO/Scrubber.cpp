/*
 * Renders audio while the user scrubs, in one of three modes: a head that glides after the target,
 * a head moving at a set velocity, or a short segment repeated at the target. Update hands over
 * target, velocity and, at the start of a scrub, a prepared render state; Render picks these up
 * and produces the output. Source positions go through the scrambling to the edited timeline,
 * whose samples are read through a sliding window. Fractional positions are interpolated with a
 * windowed sinc table. When no scrub is active, Render reads the timeline directly.
 */
#include "AudioIO/Scrubber.h"

#include "SoundFile/SoundData.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileSymbol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace PN {
namespace {

// Read by the render for every output frame.
std::atomic<int> gScrubbingMode{ScrubbingRepeat};

} // namespace

// A name other than these three leaves the mode as it is.
void SetScrubbingMode(const GuileSymbol& mode)
{
    const std::string& name = mode.Name();
    if (name == "tape")
        gScrubbingMode.store(ScrubbingTape, std::memory_order_relaxed);
    else if (name == "velocity")
        gScrubbingMode.store(ScrubbingVelocity, std::memory_order_relaxed);
    else if (name == "repeat")
        gScrubbingMode.store(ScrubbingRepeat, std::memory_order_relaxed);
}

ScrubbingMode CurrentScrubbingMode()
{
    return static_cast<ScrubbingMode>(gScrubbingMode.load(std::memory_order_relaxed));
}

double ScrubFilter::Step(double input)
{
    std::copy(x_.begin() + 1, x_.end(), x_.begin());
    x_[4] = input / 95933.28499;
    std::copy(y_.begin() + 1, y_.end(), y_.begin());
    y_[4] = 3.6355907563 * y_[3] - 4.9654802217 * y_[2] + 3.0193679249 * y_[1] - 0.689645242 * y_[0] + x_[0] +
            4 * x_[1] + 6 * x_[2] + 4 * x_[3] + x_[4];
    return y_[4];
}

void ScrubFilter::Reset()
{
    x_.fill(0);
    y_.fill(0);
}

// Tabulates a sinc times a four-term cosine window, `oversampling` entries per frame of distance,
// with the peak at d = halfWidth. For 15 and 16 that makes 496 entries, the peak at index 240. The
// window ends at d = 30, index 480; the entries after it give interpolation a right-hand
// neighbour.
FilteringWindow::FilteringWindow(int halfWidth, int oversampling)
    : halfWidth_(halfWidth), oversampling_(oversampling),
      win_(oversampling > 0 ? static_cast<size_t>(oversampling) * (2 * static_cast<size_t>(halfWidth) + 1) : 0)
{
    const double a = halfWidth;
    const double span = 2 * a;
    for (size_t i = 0; i < win_.size(); ++i) {
        const double d = static_cast<double>(i) / oversampling;
        const double t = std::numbers::pi * (d - a);
        // At the peak the quotient would be 0 / 0, so its limit is used.
        const double sinc = d == a ? 1.0 : std::sin(t) / t;
        const double phase = 2 * std::numbers::pi * d / span;
        const double w = 0.355768 - 0.487396 * std::cos(phase) + 0.144232 * std::cos(2 * phase) -
                         0.012604 * std::cos(3 * phase);
        win_[i] = sinc * w;
    }
}

// Looks up the table at distance `d` with linear interpolation: with 16 entries per frame, d =
// 15.03125 gives x = 240.5, the mean of entries 240 and 241. Distances outside the table assert
// and give 0.
double FilteringWindow::operator()(double d) const
{
    const double x = d * oversampling_;
    const int indx = static_cast<int>(x);
    const double fraction = x - std::floor(x);
    PN_ASSERT(indx >= 0 && indx < static_cast<int>(win_.size())).Value("d", d).Value("indx", indx);
    if (indx < 0 || indx >= static_cast<int>(win_.size()))
        return 0;
    // A whole index needs no neighbour, so the last entry can be read as well.
    if (fraction == 0)
        return win_[static_cast<size_t>(indx)];
    PN_ASSERT(indx >= 0 && indx+1 < static_cast<int>(win_.size())).Value("d", d).Value("indx", indx);
    if (indx + 1 >= static_cast<int>(win_.size()))
        return 0;
    return (1 - fraction) * win_[static_cast<size_t>(indx)] + fraction * win_[static_cast<size_t>(indx) + 1];
}

const FilteringWindow& ScrubWindow()
{
    static const FilteringWindow window(15, 16);
    return window;
}

Scrubber::Scrubber()
{
    // Built here, on an ordinary thread, so that the render never builds it.
    ScrubWindow();
}

int Scrubber::FramesPerUpdate(double frameRate)
{
    // Below 400 Hz the truncated quotient would be 0: the filter would never
    // step and the glide would divide by zero.
    return std::max(1, static_cast<int>(frameRate / kUpdateRate));
}

int Scrubber::RepeatLength(double frameRate)
{
    return std::max(1, static_cast<int>(frameRate * kRepeatSeconds));
}

// Fades the repeated segment in and out over ten frames, which avoids clicks where it starts over.
// With length 100, frame 3 gets 0.3, frame 50 gets 1, frame 95 gets 0.4 and frame 99 gets 0.
double Scrubber::RepeatGain(int i, int length)
{
    const int e = i <= length / 2 ? i : length - 1 - i;
    return e < 10 ? e / 10.0 : 1.0;
}

void Scrubber::Update(bool active, SampleTime target, int velocity)
{
    // A fresh state is prepared only while no scrub is active; during one, just the target and
    // velocity change and the render keeps its own position.
    if (!active_.load(std::memory_order_acquire)) {
        RenderState start;
        start.repeatAnchor = target;
        // A source position; the render maps it onto the timeline it then has.
        start.position = static_cast<double>(target);
        // Feeds the filter the target until it has settled near it; otherwise the tape head would
        // glide in from position 0.
        for (int i = 0; i < kPrimingSteps; ++i) {
            start.previousFiltered = start.currentFiltered;
            start.currentFiltered = start.filter.Step(static_cast<double>(target));
        }
        std::lock_guard<std::mutex> lock(startMutex_);
        start_ = start;
        startPending_.store(true, std::memory_order_release);
    }
    target_.store(target, std::memory_order_relaxed);
    velocity_.store(velocity, std::memory_order_relaxed);
    // Stored last with release order: a render that sees the scrub active also sees the pending
    // start, target and velocity written before it.
    active_.store(active, std::memory_order_release);
}

// Maps the whole frame through the scrambling and adds the fraction back: if source frame 1000
// lies at 300, then 1000.25 gives 300.25. Positions before the first range give 0, and the result
// stays within the timeline.
double Scrubber::ToScrambled(double sourcePosition) const
{
    if (scrambling_.Empty())
        return std::max(0.0, sourcePosition);
    if (sourcePosition < static_cast<double>(scrambling_.RangeAt(0).begin))
        return 0;
    const double whole = std::floor(sourcePosition);
    const double p = static_cast<double>(scrambling_.ScrambledPosition(static_cast<SampleTime>(whole))) +
                     (sourcePosition - whole);
    return std::clamp(p, 0.0, static_cast<double>(scrambling_.Length()));
}

// In repeat mode the render position keeps cycling through the segment, so the target is reported
// instead. The other modes map the head back to its source position.
SampleTime Scrubber::PlayingPosition() const
{
    if (lastActive_ && CurrentScrubbingMode() == ScrubbingRepeat)
        return lastTarget_;
    return scrambling_.SourcePosition(static_cast<SampleTime>(render_.position));
}

// Ordinary playback: advances `readPosition` by what was read. When looping, a short read is taken
// as the timeline's end and reading goes on from 0; without looping, fewer frames than asked for
// may be returned.
int Scrubber::DirectRead(SoundData& scrambler, float* out, SampleTime& readPosition, SampleTime frames)
{
    const int channels = scrambler.ChannelCount();
    SampleTime written = 0;
    while (written < frames) {
        const int got = std::max(0, scrambler.GetSamples(out + written * channels, readPosition, frames - written));
        written += got;
        readPosition += got;
        if (written == frames || !Loops())
            break;
        // Nothing at the timeline's start either: an empty timeline cannot loop.
        if (got == 0 && readPosition == 0)
            break;
        readPosition = 0;
    }
    return static_cast<int>(written);
}

void Scrubber::FillWindow(SoundData& scrambler, SampleTime start)
{
    windowStart_ = start;
    const int got = std::max(0, scrambler.GetSamples(window_.data(), start, kWindowFrames));
    // Past the timeline's end the window holds silence, not what an earlier
    // fill left there.
    std::fill(window_.begin() + static_cast<std::ptrdiff_t>(got) * channelCount_,
              window_.begin() + static_cast<std::ptrdiff_t>(kWindowFrames) * channelCount_, 0.0f);
}

// While scrubbing, `readPosition` is left alone and the full frame count is returned, even where
// the output is silence.
int Scrubber::Render(SoundData& scrambler, float* out, SampleTime& readPosition, SampleTime frames)
{
    const bool active = active_.load(std::memory_order_acquire);
    lastActive_ = active;
    if (!active)
        return DirectRead(scrambler, out, readPosition, frames);

    // The mutex is taken only when a new start is waiting. The position is mapped here because
    // this side holds the timeline that is about to be rendered.
    if (startPending_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(startMutex_);
        render_ = start_;
        render_.position = ToScrambled(render_.position);
        startPending_.store(false, std::memory_order_relaxed);
    }
    const SampleTime target = target_.load(std::memory_order_relaxed);
    const int velocity = velocity_.load(std::memory_order_relaxed);
    lastTarget_ = target;
    const int channels = scrambler.ChannelCount();

    // Velocity mode stays silent until the first movement. Once started, a velocity of 0 keeps
    // rendering at the position where the head stands.
    if (!render_.started && CurrentScrubbingMode() == ScrubbingVelocity && velocity == 0) {
        std::fill(out, out + frames * channels, 0.0f);
        return static_cast<int>(frames);
    }
    render_.started = true;
    channelCount_ = channels;
    // Grows only when the channel count does.
    if (window_.size() < static_cast<size_t>(kWindowFrames) * channels)
        window_.resize(static_cast<size_t>(kWindowFrames) * channels);
    const double rate = scrambler.FrameRate();
    framesPerUpdate_ = FramesPerUpdate(rate);
    const int repeatLength = RepeatLength(rate);
    const double length = static_cast<double>(scrambling_.Length());
    const bool loops = Loops();
    const FilteringWindow& win = ScrubWindow();
    const int m = win.Oversampling();

    for (SampleTime k = 0; k < frames; ++k) {
        bool backwards = false;
        int h = 0;
        double gain = 1;
        switch (CurrentScrubbingMode()) {
        case ScrubbingTape: {
            const int f = framesPerUpdate_;
            // The filter steps once every f output frames, and the head moves linearly between its
            // last two values: with f = 120 and c = 30 it is a quarter of the way.
            if (++render_.updateCounter >= f) {
                render_.updateCounter = 0;
                render_.previousFiltered = render_.currentFiltered;
                render_.currentFiltered = render_.filter.Step(static_cast<double>(target));
                // A jump of more than ten frames per output frame: the filter
                // runs faster so the head catches up sooner.
                const double d = std::fabs(render_.currentFiltered - render_.previousFiltered);
                // For f = 120, a jump of 3000 frames gives floor(3000 / 1200) = 2 extra steps.
                // previousFiltered stays, so the glide covers the longer way in the same f frames.
                const long extra = static_cast<long>(std::floor(d / (10.0 * f)));
                for (long i = 0; i < extra; ++i)
                    render_.currentFiltered = render_.filter.Step(static_cast<double>(target));
            }
            const int c = render_.updateCounter;
            const double source = ((f - c) * render_.previousFiltered + c * render_.currentFiltered) / f;
            backwards = render_.currentFiltered < render_.previousFiltered;
            render_.position = ToScrambled(source);
            h = win.HalfWidth();
            break;
        }
        case ScrubbingVelocity: {
            // 200 is normal speed, one timeline frame per output frame; -100 runs backwards at
            // half speed. Without looping the head stops at either end.
            double p = render_.position + velocity / 200.0;
            if (loops && length > 0) {
                if (p < 0)
                    p += length;
                else if (p >= length)
                    p -= length;
            }
            render_.position = std::clamp(p, 0.0, length);
            backwards = velocity < 0;
            h = win.HalfWidth();
            break;
        }
        // Plays whole frames from the anchor on, so h stays 0 and no interpolation is needed. A
        // new target is taken up only when the segment is complete, at the point where the gain is
        // 0.
        case ScrubbingRepeat: {
            const int i = render_.repeatCounter;
            gain = RepeatGain(i, repeatLength);
            const SampleTime source = render_.repeatAnchor + i;
            render_.position =
                static_cast<double>(scrambling_.Empty() ? source : scrambling_.ScrambledPosition(source));
            if (++render_.repeatCounter >= repeatLength) {
                render_.repeatCounter = 0;
                render_.repeatAnchor = target;
            }
            break;
        }
        }

        const SampleTime p = static_cast<SampleTime>(std::floor(render_.position));
        // The window has to cover p - h to p + h. It is refilled at the start of each render, so
        // samples from an earlier call are not reused. Running backwards, p + h is placed at its
        // last frame and otherwise p - h at its first, which leaves the room in the direction of
        // travel.
        if (k == 0 || p - h < windowStart_ || p + h >= windowStart_ + kWindowFrames)
            FillWindow(scrambler, backwards ? p + h - (kWindowFrames - 1) : p - h);

        float* frame = out + k * channels;
        if (h > 0) {
            std::fill(frame, frame + channels, 0.0f);
            // Table index for the frame at p. With position 100.25, h = 15 and m = 16, a = 14.75 *
            // 16 = 236, four entries or 0.25 frames from the peak at 240; the next frame gets 252,
            // 0.75 frames beyond it.
            const double a = (h + static_cast<double>(p) - render_.position) * m;
            const double whole = std::floor(a);
            const double fraction = a - whole;
            // Uses 2 * h frames. Starting at -h would give a negative table index as soon as the
            // position has a fraction: in the example above, -240 + 236 = -4.
            for (int l = 1 - h; l <= h; ++l) {
                const double coefficient = win.At(l * m + static_cast<int>(whole), fraction);
                const float* in = window_.data() + (p + l - windowStart_) * channels;
                for (int ch = 0; ch < channels; ++ch)
                    frame[ch] += static_cast<float>(in[ch] * coefficient);
            }
        } else {
            const float* in = window_.data() + (p - windowStart_) * channels;
            for (int ch = 0; ch < channels; ++ch)
                frame[ch] = static_cast<float>(in[ch] * gain);
        }
    }
    return static_cast<int>(frames);
}

} // namespace PN
